// CTlsConnection's calling contract: how SendData cuts and refuses, how ReceiveData
// takes whole records and reports what it consumed, IsEstablished along the state word,
// and the wiping of everything on Reset.
#include <gtest/gtest.h>

#include <algorithm>

#include "tls_fixture.h"
#include "tls_probe.h"

namespace tlstest {
namespace {

TEST_F(TlsClientTest, SendDataCutsThirtyThousandBytesInto12288And12288And5424) {
    Establish();
    const Bytes data = PseudoRandom(30000, 1);
    uint32_t offset = 0;
    std::vector<size_t> plaintextSizes;
    std::vector<bool> results;
    for (int call = 0; call < 3; ++call) {
        results.push_back(client->SendData(data.data(), 30000, &offset));
        const size_t before = server->appData.size();
        ASSERT_TRUE(server->Receive(TakeOutput(*client))) << server->error;
        plaintextSizes.push_back(server->appData.size() - before);
    }
    EXPECT_EQ(plaintextSizes, (std::vector<size_t>{12288, 12288, 5424}));
    EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(offset, 30000u);
    EXPECT_EQ(server->appData, data);
}

TEST_F(TlsClientTest, SendDataAtTheEndSealsAnEmptyRecord) {
    Establish();
    const Bytes data = Str("abc");
    uint32_t offset = 3;
    EXPECT_FALSE(client->SendData(data.data(), 3, &offset));
    EXPECT_EQ(offset, 3u);
    const Bytes out = TakeOutput(*client);
    const std::vector<SRecord> r = SplitRecords(out);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 23);
    EXPECT_EQ(r[0].body.size(), 32u);  // 0 bytes + 20 MAC + 12 padding
    ASSERT_TRUE(server->Receive(out)) << server->error;
    EXPECT_TRUE(server->records.back().body.empty());
}

TEST_F(TlsClientTest, SendDataWithoutRoomRefusesAndLosesNothing) {
    Establish();
    const Bytes data = PseudoRandom(30000, 2);
    uint32_t offset = 0;
    EXPECT_TRUE(client->SendData(data.data(), 30000, &offset));
    EXPECT_EQ(offset, 12288u);
    // The output still holds the first record: a second one does not fit beside it.
    const uint16_t waiting = client->GetOutputLength();
    EXPECT_FALSE(client->SendData(data.data(), 30000, &offset));
    EXPECT_EQ(offset, 12288u);
    EXPECT_EQ(client->GetOutputLength(), waiting);
    EXPECT_FALSE(client->IsClosed());
    EXPECT_EQ(client->GetError(), kTlsOk);
    // Once the output is taken the rest goes, in order.
    Bytes wire = TakeOutput(*client);
    while (client->SendData(data.data(), 30000, &offset)) Append(&wire, TakeOutput(*client));
    Append(&wire, TakeOutput(*client));
    ASSERT_TRUE(server->Receive(wire)) << server->error;
    EXPECT_EQ(server->appData, data);
}

TEST_F(TlsClientTest, SendDataBeforeTheHandshakeEndsIsFatal) {
    ThroughClientFinished();  // keys in force for writing, but the server's Finished not seen
    const Bytes data = Str("too early");
    uint32_t offset = 0;
    EXPECT_FALSE(client->SendData(data.data(), static_cast<uint32_t>(data.size()), &offset));
    EXPECT_EQ(offset, 0u);
    ExpectFailure(TakeOutput(*client), kTlsErrNotEstablished, kTlsAlertInsufficientSecurity);
}

TEST_F(TlsClientTest, ReceiveDataOfFourBytesConsumesNothing) {
    Hello();
    const Bytes flight = server->FirstFlight(0x0035);
    uint32_t offset = 0;
    EXPECT_FALSE(client->ReceiveData(flight.data(), 4, &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_FALSE(client->IsClosed());
    // Given whole, the same bytes are taken.
    EXPECT_FALSE(client->ReceiveData(flight.data(), static_cast<uint32_t>(flight.size()), &offset));
    EXPECT_EQ(offset, flight.size());
    EXPECT_EQ(client->GetState(), kTlsStateAwaitingServerCcs);
}

// The received buffer still holds data the caller has not taken: a later record that
// does not fit stops the call, which reports the records it did take.
TEST_F(TlsClientTest, ReceiveDataReportsTheRecordsTakenBeforeOneThatDoesNotFit) {
    Establish();
    const Bytes w = PseudoRandom(2000, 1), x = PseudoRandom(9000, 2), y = PseudoRandom(9000, 3);
    const Bytes first = server->AppData(w);
    const Bytes rest = Join({server->AppData(x), server->AppData(y)});
    uint32_t offset = 0;
    EXPECT_FALSE(client->ReceiveData(first.data(), static_cast<uint32_t>(first.size()), &offset));
    EXPECT_EQ(client->GetReceivedLength(), 2000);  // not taken by the caller

    offset = 0;
    EXPECT_TRUE(client->ReceiveData(rest.data(), static_cast<uint32_t>(rest.size()), &offset));
    const size_t xRecord = rest.size() / 2;
    EXPECT_EQ(offset, xRecord);  // x taken, y waits
    EXPECT_EQ(client->GetReceivedLength(), 11000);
    EXPECT_EQ(Bytes(client->GetReceivedData(), client->GetReceivedData() + 11000), Join({w, x}));
    client->ClearReceived();
    EXPECT_FALSE(client->ReceiveData(rest.data(), static_cast<uint32_t>(rest.size()), &offset));
    EXPECT_EQ(offset, rest.size());
    EXPECT_EQ(Bytes(client->GetReceivedData(), client->GetReceivedData() + client->GetReceivedLength()), y);
    EXPECT_EQ(client->GetError(), kTlsOk);
}

TEST_F(TlsClientTest, NothingIsProcessedBeforeStartHandshake) {
    const Bytes bytes = {22, 3, 1, 0, 0};
    uint32_t offset = 0;
    EXPECT_FALSE(client->ReceiveData(bytes.data(), 5, &offset));
    EXPECT_FALSE(client->SendData(bytes.data(), 5, &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_FALSE(client->IsEstablished());
    EXPECT_EQ(client->GetOutputLength(), 0);
}

using Probe = CTlsConnectionProbe;

template <typename T>
Bytes BytesOf(const T& object) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&object);
    return Bytes(p, p + sizeof(T));
}

bool Holds(const uint8_t* data, size_t length, const Bytes& secret) {
    return std::search(data, data + length, secret.begin(), secret.end()) != data + length;
}
bool Holds(const Bytes& data, const Bytes& secret) {
    return Holds(data.data(), data.size(), secret);
}

// Once both Finished messages are through, the pre-master secret, the master secret and
// every copy of the key block outside the running cipher objects are gone: from the
// three security-parameter records, the connection object itself and its buffers.
TEST_F(TlsClientTest, CompletedHandshakeWipesThePreMasterMasterAndKeyBlockCopies) {
    CTlsConnection* c = client.get();
    ThroughClientFinished(0x0035);
    const Bytes master = server->masterSecret;
    const Bytes preMaster = server->preMasterSecret;
    ASSERT_EQ(master.size(), 48u);
    ASSERT_EQ(preMaster.size(), 48u);
    // Until the server's Finished has verified, the master secret is still needed.
    ASSERT_TRUE(Holds(BytesOf(Probe::WriteParams(*c)), master));

    Feed(*client, server->FinalFlight());
    ASSERT_TRUE(client->IsEstablished()) << TlsErrorText(client->GetError());

    // Key block of AES-256-CBC-SHA: MAC secrets (20 each), keys (32 each), IVs (16 each).
    std::vector<Bytes> pieces = {master, preMaster};
    size_t at = 0;
    for (size_t n : {20, 20, 32, 32, 16, 16}) {
        pieces.emplace_back(server->keyBlock.begin() + static_cast<long>(at),
                            server->keyBlock.begin() + static_cast<long>(at + n));
        at += n;
    }
    const struct {
        const char* where;
        Bytes bytes;
    } places[] = {
        {"pending record", BytesOf(Probe::Pending(*c))},
        {"write record", BytesOf(Probe::WriteParams(*c))},
        {"read record", BytesOf(Probe::ReadParams(*c))},
        {"connection object", BytesOf(static_cast<const CTlsConnection&>(*c))},
    };
    for (const auto& place : places) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_FALSE(Holds(place.bytes, pieces[i])) << place.where << " still holds secret piece " << i;
        }
    }
    const STlsBuffers* b = Probe::Buffers(*c);
    for (const Bytes& secret : {master, preMaster}) {
        EXPECT_FALSE(Holds(b->received, b->receivedCapacity, secret));
        EXPECT_FALSE(Holds(b->output, b->outputCapacity, secret));
        EXPECT_FALSE(Holds(b->work, b->workCapacity, secret));
        EXPECT_FALSE(Holds(b->handshake, b->handshakeCapacity, secret));
    }
    // And the session still runs on the keys in the cipher objects.
    const Bytes up = PseudoRandom(2000, 3);
    ASSERT_TRUE(server->Receive(Send(*client, up))) << server->error;
    EXPECT_EQ(server->appData, up);
    EXPECT_EQ(Feed(*client, server->AppData(Str("down"))).plaintext, Str("down"));
}

TEST_F(TlsClientTest, ResetWipesBuffersAndSecrets) {
    Establish();
    Feed(*client, server->AppData(Bytes(5000, 0x77)));  // taken and wiped by the caller loop
    ASSERT_TRUE(server->Receive(Send(*client, Bytes(3000, 0x66))));
    // Leave plaintext and a sealed record waiting, then reset.
    const Bytes in = server->AppData(Bytes(100, 0x55));
    uint32_t offset = 0;
    (void)client->ReceiveData(in.data(), static_cast<uint32_t>(in.size()), &offset);
    ASSERT_EQ(client->GetReceivedLength(), 100);
    const uint8_t* received = client->GetReceivedData();
    const uint8_t* output = client->GetOutputData();
    uint32_t sendOffset = 0;
    const Bytes out = Str("waiting");
    (void)client->SendData(out.data(), 7, &sendOffset);
    ASSERT_GT(client->GetOutputLength(), 0);

    Probe::Engine(*client).Reset();
    EXPECT_TRUE(std::all_of(received, received + CTlsConnection::kReceivedCapacity, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(output, output + CTlsConnection::kOutputCapacity, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(client->GetState(), kTlsStateIdle);
    EXPECT_EQ(Probe::Engine(*client).GetWriteSuite(), 0);
    EXPECT_EQ(Probe::Engine(*client).GetReadSuite(), 0);
    EXPECT_FALSE(client->IsEstablished());
    EXPECT_FALSE(client->IsClosed());
    // And it can start again from scratch.
    server = std::make_unique<CFakeTlsServer>(s_key, m_certificate);
    Establish();
}

}  // namespace
}  // namespace tlstest
