/*
 * Takes its own reference on the loop, which event_ holds for the source's lifetime.
 */
#include "EventsSource.h"

namespace Vuzazed {

EventsSource::EventsSource(sd_event* event) : event_(sd_event_ref(event)) {}

EventsSource::~EventsSource() = default;

}  // namespace Vuzazed
