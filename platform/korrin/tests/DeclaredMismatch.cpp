// Built only by the test KorrinDeclared.AServedFunctionOfOtherTypesStopsTheBuild, which expects
// the build to stop at the check that compares a row's function with its member's declaration.
#include <cstdint>

#include "korrin/Members.h"

namespace {

inline constexpr Korrin::MethodOf<Korrin::In<uint32_t, uint32_t>, Korrin::Out<bool>> SetLedState{
    "SetLedState"};

struct Panel {
    // The second argument is signed where the declaration has it unsigned.
    void SetLedState(uint32_t led, int32_t state, bool& done);
};

}  // namespace

Korrin::Member Row() {
    return Korrin::Method<&Panel::SetLedState>(SetLedState);
}
