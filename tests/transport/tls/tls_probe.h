// CTlsConnectionProbe: the tests' view behind CTlsConnection's public calls (the engine
// and the record layer's security-parameter records), for the checks that secrets are
// wiped, that a reset leaves nothing, and that no second handshake can begin.
#pragma once

#include "transport/tls/tls_connection.h"

class CTlsConnectionProbe {
public:
    static CTlsEngine& Engine(CTlsConnection& c) { return c.m_engine; }
    static const STlsBuffers* Buffers(CTlsConnection& c) { return c.m_engine.Buffers(); }
    static const STlsSecurityParameters& Pending(CTlsConnection& c) { return Layer(c).Pending(); }
    static const STlsSecurityParameters& WriteParams(CTlsConnection& c) { return Layer(c).WriteParams(); }
    static const STlsSecurityParameters& ReadParams(CTlsConnection& c) { return Layer(c).ReadParams(); }

private:
    static CTlsRecordLayer& Layer(CTlsConnection& c) { return c.m_engine; }
};
