// STlsBuffers: the three buffers a TLS engine works in, owned by whoever drives it.
//
//   received  decrypted application data waiting for the caller; a received record is
//             decrypted straight into its free room, so the capacity must hold the
//             largest record body (2^14 + 2048 bytes)
//   output    sealed records waiting to be sent
//   work      where the handshake assembles the payload of the record being built
//   handshake where a received handshake message that runs over several records is
//             gathered until it is whole (its capacity bounds the message size; none:
//             only messages inside one record are taken)
#pragma once

#include <cstdint>

struct STlsBuffers {
    uint8_t* received = nullptr;
    uint16_t receivedCapacity = 0;
    uint16_t receivedLength = 0;
    uint8_t* output = nullptr;
    uint16_t outputCapacity = 0;
    uint16_t outputLength = 0;
    uint8_t* work = nullptr;
    uint16_t workCapacity = 0;
    uint8_t* handshake = nullptr;
    uint32_t handshakeCapacity = 0;
};
