#!/usr/bin/env python3
"""A TLS 1.0 server on Python's ssl module (OpenSSL), the independent peer of the TLS
client tests.

Listens on 127.0.0.1 at a free port and prints "PORT <n>". Serves one connection through
memory BIOs, so that it sees every byte the client sends, and reports on stdout, one
line each:

  HANDSHAKE <version> <cipher>   the handshake is through
  RECEIVED <n>                   application bytes received when the client closed
  ERROR <reason>                 the handshake or a read failed; <reason> is OpenSSL's,
                                 e.g. TLSV1_ALERT_UNKNOWN_CA for the client's alert
  EXTRA <n>                      bytes the client sent after that failure
  DONE

With --echo N, once N application bytes have arrived they are written back in one
write, so that OpenSSL cuts them into records of the largest size (16384 bytes).
Exits 3 with "UNSUPPORTED ..." when this OpenSSL cannot speak TLS 1.0.
"""

import argparse
import socket
import ssl
import sys
import warnings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--cipher", default="AES256-SHA:AES128-SHA")
    ap.add_argument("--echo", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=20.0)
    a = ap.parse_args()

    warnings.simplefilter("ignore", DeprecationWarning)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    try:
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1
        # TLS 1.0 and SHA-1 MACs need security level 0 under OpenSSL 3.
        ctx.set_ciphers(a.cipher + ":@SECLEVEL=0")
        ctx.load_cert_chain(a.cert, a.key)
    except (ValueError, ssl.SSLError) as e:
        print("UNSUPPORTED", e, flush=True)
        return 3

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(a.timeout)
    print("PORT", srv.getsockname()[1], flush=True)
    conn, _ = srv.accept()
    conn.settimeout(a.timeout)
    srv.close()

    incoming = ssl.MemoryBIO()
    outgoing = ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_side=True)

    def flush():
        data = outgoing.read()
        if data:
            conn.sendall(data)

    def feed():
        data = conn.recv(65536)
        if not data:
            return False
        incoming.write(data)
        return True

    try:
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                flush()
                if not feed():
                    print("ERROR EOF_IN_HANDSHAKE", flush=True)
                    print("DONE", flush=True)
                    return 0
        flush()
        print("HANDSHAKE", tls.version(), tls.cipher()[0], flush=True)

        received = bytearray()
        echoed = False
        while True:
            try:
                data = tls.read(65536)
                if not data:
                    break
                received += data
                if a.echo and not echoed and len(received) >= a.echo:
                    view = memoryview(bytes(received))
                    while view:
                        n = tls.write(view)
                        view = view[n:]
                    echoed = True
                    flush()
            except ssl.SSLWantReadError:
                flush()
                if not feed():
                    break
            except ssl.SSLZeroReturnError:
                # The client's close_notify: answer it.
                try:
                    tls.unwrap()
                except ssl.SSLError:
                    pass
                flush()
                break
        print("RECEIVED", len(received), flush=True)
    except ssl.SSLError as e:
        print("ERROR", e.reason, flush=True)
        flush()
        extra = incoming.pending
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                break
            if not data:
                break
            extra += len(data)
        print("EXTRA", extra, flush=True)
    conn.close()
    print("DONE", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
