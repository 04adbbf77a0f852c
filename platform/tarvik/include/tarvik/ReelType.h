#pragma once

#include <cstdint>

namespace Velmora::Reel {

// The reel models, as the board reports them in "reel_type:".
enum class ReelType : uint32_t {
    Unknown = 0,
    Voltrin1 = 1,
    Voltrin2 = 2,
    Kespel = 3,
    Larnet = 4,
    Pivra = 5,
    TovakOverlay = 6,
    TovakNoOverlay = 7,
    Gorvan = 8,
    TovakB_5580 = 9,
    KespelDuo = 10,
    Dalvo = 11,
    Ostrel = 12,
    Ostrelk = 13,
    TovakA = 14,
    TovakB = 15,
    Zilkon = 16,
    Pruse = 17,
    KespelTrio = 18,
    Dalvoren = 19,
    Ostrelin = 20,
};

}  // namespace Velmora::Reel
