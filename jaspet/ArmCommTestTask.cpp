/*
 * run() questions the authentication chip through OrvoArmControl: one status write, a fixed table
 * of one-byte register reads printed in table order, then a two-byte certificate length and the
 * certificate itself, read in pieces into one stack buffer. The /dev/arm-comms side sorts each
 * message by type. A data record either starts an image transfer (a start command with a decimal
 * length), feeds a running transfer into image_, or is printed as text. A transfer ends when
 * imageReceived_ reaches imageLength_, which writes the buffer to the framebuffer, or through
 * checkTransferTimeout after two quiet seconds, which writes nothing. validLength and receivedOf
 * clamp the counts the board reports before any buffer uses them.
 */
#include "ArmCommTestTask.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/SystemPaths.h"
#include "common/OrvoArmControl.h"

namespace {

using lc::OrvoArmControl;

// The status write sends buffer's first byte, which is still zero then; the same register is also
// read back twice in the table below.
constexpr unsigned char kStatusRegister = 16;
// Two bytes, high byte first, as run() joins them.
constexpr unsigned char kCertificateLengthRegister = 48;
// Register of the first certificate piece; each later call reads the next register up, so the
// third call reads register 51.
constexpr unsigned char kCertificateRegister = 49;
// A gap of this many milliseconds or more ends the transfer in checkTransferTimeout without a
// framebuffer write.
constexpr int64_t kTransferTimeoutMs = 2000;
// Found anywhere in a data record and followed by one to nine decimal digits and a closing
// parenthesis.
constexpr const char* kStartCommand = "Start_It_Up(";
constexpr const char* kFrameBuffer = "/dev/fb0";
constexpr size_t kBytesPerLine = 16;

// One row of the register table: the register to read and the printf format its byte is printed
// with.
struct RegisterLine {
    unsigned char reg;
    const char* format;
};

// Each read fills only buffer[0], and each line prints that byte.
const RegisterLine kRegisterLines[] = {
    {5, "Read Error Status: %02X\n"},     {0, "Read Device Version: %02X\n"},
    {1, "Read Firmware Version: %02X\n"}, {16, "Read Control/Status: %02X\n"},
    {2, "Read Major Vs: %02X\n"},         {3, "Read Minor Vs: %02X\n"},
    {4, "Read Auth Dev Id: %02X\n"},      {16, "Read Auth Control/Status: %02X\n"},
};

// Milliseconds on the steady clock, so wall-clock changes do not shorten or stretch the transfer
// timeout.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bytes of a record the board says are valid, never more than the record holds.
size_t validLength(int64_t length) {
    // A negative length gives 0, and any length above ArmDataRecord::kDataSize gives kDataSize.
    return static_cast<size_t>(std::clamp<int64_t>(length, 0, ArmDataRecord::kDataSize));
}

// What the chip says it sent, kept to what was asked.
int receivedOf(int got, int asked) {
    // For example got -1 gives 0, and got 200 with 128 asked gives 128.
    return std::clamp(got, 0, asked);
}

}  // namespace

int ArmCommTestTask::run() {
    // Holds the whole certificate: each piece lands at its own offset, so the pieces end up
    // contiguous.
    unsigned char buffer[kMaxCertificateLength] = {};
    std::puts("Writing Status Byte");
    OrvoArmControl::Ipad_Auth_Chip_Tx(kStatusRegister, buffer, 1);
    for (const RegisterLine& line : kRegisterLines) {
        int got = 0;
        // The count is not used; the line prints whatever buffer[0] holds after the call.
        OrvoArmControl::Ipad_Auth_Chip_Rx(line.reg, buffer, 1, &got);
        std::printf(line.format, buffer[0]);
    }

    int got = 0;
    // A failing call returns 0 here, while the length checks below return -1.
    if (!OrvoArmControl::Ipad_Auth_Chip_Rx(kCertificateLengthRegister, buffer, 2, &got)) {
        std::puts("Ipad Auth Read Fail");
        return 0;
    }
    // Both bytes of the length, or there is no length.
    if (receivedOf(got, 2) < 2) {
        std::puts("Invalid Length read for MFI Certificate");
        return -1;
    }
    // For example the bytes 0x03 0x20 give 800.
    const int length = (buffer[0] << 8) | buffer[1];
    // 1024 and above are refused, so offset plus each piece stays inside buffer.
    if (length >= kMaxCertificateLength) {
        std::printf("Invalid Length (%i) read for MFI Certificate\n", length);
        return -1;
    }
    std::printf("Read Certificate Length: %d\n", length);

    unsigned char reg = kCertificateRegister;
    int offset = 0;
    // Length 300 with full reads takes 128 bytes from register 49, 128 from 50 and 44 from 51; a
    // short read still moves to the next register.
    while (offset < length) {
        const int asked = std::min(kCertificatePiece, length - offset);
        std::printf("[MFI] Cert try to read %d bytes\n", asked);
        got = 0;
        if (!OrvoArmControl::Ipad_Auth_Chip_Rx(reg, buffer + offset, asked, &got)) {
            std::puts("Ipad_Auth_Chip_Rx() Failed.");
            return -1;
        }
        const int received = receivedOf(got, asked);
        // A call that returns no bytes would make no progress, so the readout stops.
        if (received == 0) {
            std::puts("[MFI] Auth failed reading");
            return -1;
        }
        std::printf("[MFI] Was able to fetch %d of %d bytes\n", received, asked);
        offset += received;
        reg = static_cast<unsigned char>(reg + 1);
    }
    return 0;
}

// ---- the /dev/arm-comms reader ----

void ArmCommTestTask::handleMessage(const ArmMessageView& message) {
    // A message of any other type is reported by its type alone.
    switch (message.type) {
        case ARM_COMM_BT_DATA:
            message.ForEachRecord<ArmDataRecord>([this](const ArmDataRecord& r) { handleData(r); });
            break;
        case ARM_COMM_I2C_DATA:
            message.ForEachRecord<ArmI2cRecord>([](const ArmI2cRecord& r) { printI2cData(r); });
            break;
        default:
            std::printf("Unknown bt data: 0x%08X\n", message.type);
            break;
    }
}

void ArmCommTestTask::handleData(const ArmDataRecord& record) {
    // Clamped before the record's bytes are copied or turned into text.
    const size_t length = validLength(record.length);
    const int64_t now = nowMs();
    // While a transfer runs, every record counts as image bytes, even one holding the start
    // command.
    if (transferActive_) {
        appendImage(record.data, length, now);
        if (imageReceived_ >= imageLength_) finishImage();
        return;
    }
    const std::string text(reinterpret_cast<const char*>(record.data), length);
    // Text before the command is neither printed nor stored.
    const size_t start = text.find(kStartCommand);
    if (start != std::string::npos) {
        const size_t digits = start + std::strlen(kStartCommand);
        const size_t close = text.find(')', digits);
        const std::string param =
            close == std::string::npos ? std::string() : text.substr(digits, close - digits);
        // At most nine digits keeps atoi's result inside int, since 999999999 is below 2^31; an
        // empty, non-digit or longer parameter leaves the record to be printed as text.
        if (!param.empty() && param.size() <= 9 &&
            param.find_first_not_of("0123456789") == std::string::npos) {
            // Bytes after the parenthesis are the first image bytes: a 16-byte record
            // "Start_It_Up(5)AB" has its parenthesis at 13, so commandLength is 14 and 2 bytes are
            // appended.
            const size_t commandLength = close + 1;
            transferActive_ = true;
            imageLength_ = std::atoi(param.c_str());
            imageReceived_ = 0;
            imageIndex_ = 0;
            // Zeroed at each start, so bytes a short image does not reach stay zero.
            image_.assign(kImageSize, 0);
            appendImage(record.data + commandLength, length - commandLength, now);
            std::printf("Starting Xfer: Param = [%.*s], mImgLen = %d, cmd_len = %d, mImgRecvIndex=%d\n",
                        static_cast<int>(param.size()), param.c_str(), imageLength_,
                        static_cast<int>(commandLength), static_cast<int>(imageIndex_));
            // A zero length, or a whole image inside the start record, finishes at once.
            if (imageReceived_ >= imageLength_) finishImage();
            return;
        }
    }
    // %.*s prints exactly length bytes, so the record needs no terminator.
    std::printf("Bt Data Recv [%.*s]. Len = %d\n", static_cast<int>(length), record.data,
                static_cast<int>(length));
}

// Refreshes lastDataMs_ even when size is zero, as for a start record with nothing after the
// parenthesis.
void ArmCommTestTask::appendImage(const uint8_t* data, size_t size, int64_t now) {
    lastDataMs_ = now;
    for (size_t i = 0; i < size; ++i) {
        // The buffer holds one picture; a longer transfer goes on from its start.
        if (imageIndex_ >= image_.size()) imageIndex_ = 0;
        image_[imageIndex_++] = data[i];
    }
    // Counts every byte, wrapped ones included, so imageReceived_ can exceed the buffer size.
    imageReceived_ += static_cast<int>(size);
}

void ArmCommTestTask::finishImage() {
    transferActive_ = false;
    std::puts("Got the entire img!");
    // Caps the write at the buffer: 700000 bytes received writes 615000, and a negative count
    // writes nothing.
    const size_t bytes = std::min<size_t>(static_cast<size_t>(std::max(imageReceived_, 0)), image_.size());
    // The framebuffer is there or it is not: it is never made.
    const int fb = ::open(base::SystemPath(kFrameBuffer).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fb < 0) return;
    // A short write is only reported; the descriptor is closed either way.
    if (::write(fb, image_.data(), bytes) != static_cast<ssize_t>(bytes)) std::perror("Arm-comm image write");
    ::close(fb);
}

void ArmCommTestTask::checkTransferTimeout(int64_t now) {
    // now must come from nowMs's clock: with lastDataMs_ at 1000, a now of 2999 keeps the transfer
    // and 3000 ends it.
    if (!transferActive_ || now - lastDataMs_ < kTransferTimeoutMs) return;
    std::printf("Image Recv Data Timeout! Recv:%d, Expected:%d\n", imageReceived_, imageLength_);
    // Nothing is written to the framebuffer; the next start command begins anew.
    transferActive_ = false;
}

void ArmCommTestTask::printI2cData(const ArmI2cRecord& record) {
    const size_t length = validLength(record.length);
    std::printf("Recv I2C Comm Data. Len = %d\n", static_cast<int>(length));
    std::printf("bus: %d\n", static_cast<int>(record.bus));
    std::printf("addr: %02X\n", record.address);
    std::printf("reg: %02X\n", record.reg);
    for (size_t i = 0; i < length; ++i) {
        std::printf("0x%02X ", record.data[i]);
        // Breaks the line after every sixteenth byte.
        if ((i + 1) % kBytesPerLine == 0) std::printf("\n");
    }
    // Ends a partly filled last line; adds nothing when length is zero or a multiple of sixteen.
    if (length % kBytesPerLine != 0) std::printf("\n");
}

void ArmCommTestTask::sendTestPacket() {
    std::puts("Sending Auth Chip Data");
    // Eight header bytes then 200 bytes of 0 to 199; the fourth byte alternates between 0 and 1
    // from call to call.
    uint8_t packet[208] = {0x69, 0x63, 0x63, static_cast<uint8_t>(testToggle_ ? 1 : 0),
                           0xAA, 0x55, 0xF0, 0xC8};
    testToggle_ = !testToggle_;
    for (int i = 0; i < 200; ++i) packet[8 + i] = static_cast<uint8_t>(i);
    // With fd_ below zero nothing is sent.
    if (fd_ >= 0 && ::write(fd_, packet, sizeof packet) != static_cast<ssize_t>(sizeof packet))
        std::perror("Arm-comm write error");
}
