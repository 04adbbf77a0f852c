// The camera head's members, carried only by the programs that call them.
#include "clients/VuzazeDaemonDbusHandler.h"

namespace Vuzazed {

// Camera head properties are one row each, shared by a getter and a setter. Getters fill a
// reference and return the frame's result, and setters take the value by copy, unlike the cooling
// setters.
int VuzazeDaemonDbusHandler::GetCameraLedBrightness(int& brightness) {
    return clients::Get(VUZAZE_DAEMON_PROP_CAMERA_LED_BRIGHTNESS, brightness, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetCameraLedBrightness(int brightness) {
    return clients::Set(VUZAZE_DAEMON_PROP_CAMERA_LED_BRIGHTNESS, brightness, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::GetCameraSonde(bool& sonde) {
    return clients::Get(VUZAZE_DAEMON_PROP_CAMERA_SONDE, sonde, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetCameraSonde(bool sonde) {
    return clients::Set(VUZAZE_DAEMON_PROP_CAMERA_SONDE, sonde, __PRETTY_FUNCTION__);
}

// Sonde and ATEX are plain booleans, sent and read as given with no local check.
int VuzazeDaemonDbusHandler::GetCameraAtex(bool& atex) {
    return clients::Get(VUZAZE_DAEMON_PROP_CAMERA_ATEX, atex, __PRETTY_FUNCTION__);
}

int VuzazeDaemonDbusHandler::SetCameraAtex(bool atex) {
    return clients::Set(VUZAZE_DAEMON_PROP_CAMERA_ATEX, atex, __PRETTY_FUNCTION__);
}

}  // namespace Vuzazed
