#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "FirmwareImage.h"

// The walk over a board firmware image (FirmwareImage.h) that both passes of the programming task
// make: packet 0 is the first packet, 1 to n-1 data packets, n the end packet, each checked before
// it is handed on. The validation pass hands every packet to nothing, the programming pass to the
// device, so no packet reaches the board that this walk did not accept.
namespace ImageProgrammer {

// Where the image comes from: as read(2), -1 with errno set on an error.
using ReadBytes = std::function<ssize_t(void* buffer, size_t size)>;

// One packet as it goes to the device: the header and its `length` data bytes, in one buffer.
using TakePacket = std::function<bool(uint32_t packet, const uint8_t* bytes, size_t size)>;

// The first header, read and checked before either pass: its magic is the first packet's, its
// length a whole chunk and its packet count not 0. False after printing why ("Unable to read
// header" with the read's own line, or "Invalid header").
bool ReadFirstHeader(const ReadBytes& read, FirmwareImage::PacketHeader& first);

// Walks packets 0 to n (n = first.index), starting after the first header (the first packet's
// data come next from `read`), and hands each whole packet to `take`. False after printing why,
// at the first packet that breaks a rule or that `take` refuses.
bool WalkPackets(const ReadBytes& read, const FirmwareImage::PacketHeader& first, const TakePacket& take);

// ReadFirstHeader and WalkPackets over an image in memory with nothing taken: the validation
// pass alone, for the fuzz target.
bool ValidateImage(const uint8_t* data, size_t size);

}  // namespace ImageProgrammer
