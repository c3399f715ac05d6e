// The TLS client when memory runs out: every allocation the client makes from its
// construction through the handshake (certificate check, key exchange, keys) to the
// first application data both ways is made to fail in turn, once and for good. The
// constructor may raise the memory exception; every later call returns normally, and
// the connection then either goes on as if nothing had happened or has failed for good
// with an error and a fatal alert, which the server reads as its last record. The
// sanitizer build's leak check sees what a failed run left behind.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "VLLib/Source/Exceptions/VLException.h"
#include "tests/VLLib/Source/Support/AllocationFailure.h"
#include "tls_fixture.h"

namespace tlstest {
namespace {

class TlsOutOfMemory : public TlsClientTest, public ::testing::WithParamInterface<bool> {};

// Runs one client call with the failure armed; records whether an exception got out.
template <class Call>
void Armed(alloc_failure::CFailNth& fail, bool* escaped, Call&& call) {
    fail.Resume();
    try {
        call();
    } catch (...) {
        *escaped = true;
    }
    fail.Suspend();
}

// Hands `in` to the client in the gateway's calling order, armed around the client's own
// calls only; returns what the client wrote and appends the plaintext to *plain.
Bytes Deliver(CTlsConnection& c, const Bytes& in, Bytes* plain, alloc_failure::CFailNth& fail, bool* escaped) {
    uint32_t offset = 0;
    bool more = true;
    while (more && !*escaped) {
        Armed(fail, escaped, [&] { more = c.ReceiveData(in.data(), static_cast<uint32_t>(in.size()), &offset); });
        plain->insert(plain->end(), c.GetReceivedData(), c.GetReceivedData() + c.GetReceivedLength());
        c.ClearReceived();
    }
    return TakeOutput(c);
}

TEST_P(TlsOutOfMemory, EveryAllocationFailingEndsInAnErrorOrNothingAtAll) {
    const bool persistent = GetParam();
    const Bytes up = Str("up the line"), down = Str("down the line");
    bool fired = true;
    uint64_t n = 1;
    for (; fired && n < 5000; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << (persistent ? " and later" : " only"));
        server = std::make_unique<CFakeTlsServer>(s_key, m_certificate);
        client.reset();
        alloc_failure::CFailNth fail(n, persistent);
        fail.Suspend();

        bool constructed = false;
        fail.Resume();
        try {
            client = std::make_unique<CTlsConnection>(true, &random);
            constructed = true;
        } catch (const CVLMemoryException&) {
        } catch (const std::bad_alloc&) {}
        fail.Suspend();
        fired = fail.Fired();
        if (!constructed) {
            EXPECT_TRUE(fired);
            continue;
        }

        bool escaped = false;
        bool started = false;
        Bytes plain;
        Armed(fail, &escaped, [&] { started = client->StartHandshake(); });
        Bytes wire = TakeOutput(*client);
        if (started) {
            ASSERT_TRUE(server->Receive(wire)) << server->error;
            wire = Deliver(*client, server->FirstFlight(0x0035), &plain, fail, &escaped);
            ASSERT_TRUE(server->Receive(wire)) << server->error;
        }
        if (started && !client->IsClosed()) {
            wire = Deliver(*client, server->FinalFlight(), &plain, fail, &escaped);
            ASSERT_TRUE(server->Receive(wire)) << server->error;
        }
        if (client->IsEstablished()) {
            uint32_t offset = 0;
            bool more = true;
            while (more && !escaped) {
                Armed(fail, &escaped,
                      [&] { more = client->SendData(up.data(), static_cast<uint32_t>(up.size()), &offset); });
                ASSERT_TRUE(server->Receive(TakeOutput(*client))) << server->error;
            }
            wire = Deliver(*client, server->AppData(down), &plain, fail, &escaped);
            ASSERT_TRUE(server->Receive(wire)) << server->error;
        }
        fired = fail.Fired();
        fail.Disarm();

        EXPECT_FALSE(escaped) << "an exception got out of a call of the connection";
        if (client->IsEstablished()) {
            EXPECT_EQ(client->GetError(), kTlsOk);
            EXPECT_EQ(server->appData, up);
            EXPECT_EQ(plain, down);
        } else {
            // Failed for good, with a code and, once a record could be written, the alert.
            EXPECT_TRUE(client->IsClosed() || !started);
            if (client->IsClosed()) {
                EXPECT_NE(client->GetError(), kTlsOk);
                if (client->GetSentAlert() >= 0) {
                    ASSERT_FALSE(server->alerts.empty());
                    EXPECT_EQ(server->alerts.back(), std::make_pair(2, client->GetSentAlert()));
                }
            }
            EXPECT_TRUE(fired);
        }
        if (HasFailure()) break;
    }
    EXPECT_FALSE(fired) << "no run without a failure within " << n << " allocations";
    // The hook really counts: the operation makes more than a handful of allocations.
    EXPECT_GT(n, 10u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TlsOutOfMemory, ::testing::Values(false, true));

}  // namespace
}  // namespace tlstest
