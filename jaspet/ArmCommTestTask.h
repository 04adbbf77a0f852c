#pragma once

#include <cstdint>
#include <vector>

#include "ArmListener.h"

// Reads out the board's accessory-authentication coprocessor: its status and version registers
// and the length and pieces of its certificate.
//
// The members after run() read /dev/arm-comms (an image transfer to /dev/fb0, the I2C data, a
// test packet); nothing calls them. They keep to their buffers whatever the board sends.
class ArmCommTestTask : public ArmListener {
public:
    static constexpr int kMaxCertificateLength = 1024;
    static constexpr int kCertificatePiece = 128;
    static constexpr size_t kImageSize = 615000;

    const char* name() const override { return "Arm-comm test"; }
    // 0 when the readout ends normally, -1 when the certificate cannot be read.
    int run() override;

    // A record of ARM_COMM_BT_DATA: the start of an image transfer, a part of one, or text.
    void handleData(const ArmDataRecord& record);
    // Ends a transfer that has received nothing for two seconds (`nowMs` on a monotonic clock).
    void checkTransferTimeout(int64_t nowMs);
    static void printI2cData(const ArmI2cRecord& record);
    // Writes the 208-byte test packet to the comm descriptor.
    void sendTestPacket();

    bool transferActive() const { return transferActive_; }
    int imageReceived() const { return imageReceived_; }

protected:
    void handleMessage(const ArmMessageView& message) override;
    const char* readErrorText() const override { return "Arm-comm read error"; }

private:
    void appendImage(const uint8_t* data, size_t size, int64_t nowMs);
    void finishImage();

    bool transferActive_ = false;
    int imageLength_ = 0;
    int imageReceived_ = 0;
    size_t imageIndex_ = 0;  // where the next byte goes; kept inside the image buffer
    int64_t lastDataMs_ = 0;
    std::vector<uint8_t> image_;
    bool testToggle_ = false;
};
