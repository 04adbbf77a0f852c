#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>

#include "korrin/Codec.h"

// The records the jobs client sends and receives with media items, part of the jobs service's
// contract. The booleans travel as D-Bus booleans, written from an int 0 or 1.
namespace JobsManagerD {

// The camera head's orientation at capture time ("bibi").
struct cameraAngles_t {
    bool autoRotateConnected = false;  // the camera can auto-rotate
    int32_t rollAngle = 0;             // raw roll angle; 0 without auto-rotation
    bool orsikConnected = false;       // an Orsik camera is connected
    int32_t pitchAngle = 0;            // pitch angle; 0 without an Orsik camera
};

// The reel counter at capture time ("bii").
struct reelDistance_t {
    bool valid = false;  // a reel is connected and its distance is known
    int32_t absCentimetres = 0;
    int32_t relCentimetres = 0;
};

// A job's five media counts, in the order the jobs daemon sends them. Each arrives as an int32
// and keeps its low 16 bits.
struct mediaCounts_t {
    uint16_t counts[5] = {};
};
static_assert(sizeof(mediaCounts_t) == 10, "five 16-bit counts");

}  // namespace JobsManagerD

namespace Korrin {

template <>
struct Codec<JobsManagerD::cameraAngles_t> {
    static const char* Signature() { return "bibi"; }
    static int Read(sd_bus_message* m, JobsManagerD::cameraAngles_t& out) {
        return ReadAll(m, out.autoRotateConnected, out.rollAngle, out.orsikConnected, out.pitchAngle);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::cameraAngles_t& in) {
        return AppendAll(m, in.autoRotateConnected, in.rollAngle, in.orsikConnected, in.pitchAngle);
    }
};

template <>
struct Codec<JobsManagerD::reelDistance_t> {
    static const char* Signature() { return "bii"; }
    static int Read(sd_bus_message* m, JobsManagerD::reelDistance_t& out) {
        return ReadAll(m, out.valid, out.absCentimetres, out.relCentimetres);
    }
    static int Append(sd_bus_message* m, const JobsManagerD::reelDistance_t& in) {
        return AppendAll(m, in.valid, in.absCentimetres, in.relCentimetres);
    }
};

}  // namespace Korrin
