#!/usr/bin/env python3
"""The test cloud server: the server side of the gateway's cloud protocol over TLS 1.0,
on Python's ssl module (OpenSSL) at security level 0.

Listens on 127.0.0.1 at a free port and prints "PORT <n>". Serves one connection at a
time (a dropped gateway reconnects to the same server) and keeps its copy of the
document across connections by applying the gateway's CHANGE, DELTA and DELTA_REPLY
messages. After every document message it writes its copy to --out (replaced whole).

Per connection: after the TLS handshake it waits for MSG_HELLO, sends MSG_CERTIFICATE
(the DER of --cert, or of --wire-cert), and after MSG_LOGIN optionally asks for block
checksums (--checksums-on-login). Keepalive and final CRCs are checked against its copy.

When the gateway ends its sending side, the server answers as --on-eof says:
  close    close the socket (the default)
  openssl  hand the end of stream to OpenSSL and send what it answers (OpenSSL 3 sends a
           fatal decode_error alert for a stream that ends without close_notify), then close
  notify   send close_notify, then close
  reset    reset the connection (SO_LINGER 0)

--on-final alert: a server that fails at the end. Once it has read MSG_FINAL it takes nothing
more of the TLS stream (a close_notify after it stays unread), and when the gateway ends its
sending side it answers with a fatal alert (OpenSSL's answer to a record it cannot open) and
closes, having read every byte the socket brought (so no reset follows); it says ALERTED.

Reports on stdout, one line each:
  CONNECTED / HANDSHAKE <version> <cipher> / HELLO <L> / LOGIN <L> <password-length>
  CHANGE <seq> <offset> <old> <new> / DELTA <seq> <n> / DELTA_REPLY <seq> <n>
  KEEPALIVE <seq> <flag> OK|BAD / FINAL <seq> OK|BAD / STATUS <code> / COPY <len> <crc>
  ERROR <what>  (a message that does not apply) / CLOSED / DROPPED / REFUSING / LISTENING
  ALERTED <reason>  (--on-final alert)

Commands on stdin, one a line:
  DROP              reset the connection now
  CLOSE             close the connection now (a plain close, no close_notify)
  NOTIFY            send close_notify now, then close
  ALERT             hand OpenSSL an end of stream now, send the alert it answers, close
  STATUS <code>     send MSG_STATUS with that code
  CHECKSUMS         send MSG_CHECKSUMS of the copy (512-byte blocks)
  PLAIN <hex>       write these bytes as application data (hostile input)
  MESSAGE <hex>     send these bytes as one message packed in one frame
  REFUSE            stop listening: connects are refused (the connection, if any, stays)
  LISTEN            listen again, on the same port
  HOLD <n>          take the next n connections and never answer them (a listener, or a box
                    on the way, that accepts and stays silent); they stay open until QUIT
  AFTERLOGIN <mode> <n>
                    the next n connections (n may be "all") go wrong once they logged in:
                      reset   reset the connection at once (HELD_RESET)
                      unread  read nothing more, and close 300 ms later (HELD_UNREAD; what the
                              gateway sent meanwhile is unread, so the kernel resets)
                      silent  read nothing more, and stay (HELD_SILENT)
                      refuse  answer the login with status 7 at once, as a server that refuses
                              the session code or password does, and read on (HELD_REFUSE)
  MUTE              read nothing more on the connection, and stay (HELD_SILENT)
  PACE              read the connection only when told (READ), taking in full what is read: a
                    server that reads slowly, at the test's pace
  READ              (after PACE) read once what the kernel holds for the connection, at most
                    64 KiB, and say READ <n>
  RESUME            read the connection as it comes again
  RATE <n>          read every connection steadily at about n bytes a second, in slices a
                    hundredth of a second apart (a slow link, as a mobile uplink is; with
                    --rcvbuf small, the server's TCP acknowledges at that pace); 0: as it comes
  END <how> <hold>  read nothing more, end this side with the gateway's bytes left unread, say
                    ENDED <how>, and close <hold> ms later ("long": only when the next
                    connection comes, or at QUIT), as AFTERLOGIN unread does: a connection
                    closed with bytes unread is reset. <how>:
                      shutdown  a TCP end of stream (FIN)
                      notify    a close_notify
                      alert     the alert OpenSSL sends for a stream that ends early
  QUIT              end

--rcvbuf <n> sets the receive buffer of the connections (SO_RCVBUF on the listener): a small
one keeps what the gateway sends unacknowledged once the server stops reading.
"""

import argparse
import os
import select
import socket
import ssl
import struct
import sys
import time
import warnings
import zlib

MAGIC = 0xC3
MSG_HELLO, MSG_CHANGE, MSG_DELTA, MSG_KEEPALIVE = 1, 5, 6, 7
MSG_CHECKSUMS, MSG_DELTA_REPLY, MSG_CERTIFICATE, MSG_LOGIN = 16, 17, 18, 19
MSG_FINAL, MSG_STATUS = 25, 32
BLOCK = 512


def say(*words):
    print(*words, flush=True)


def crc_register(data):
    """The CRC-32 register from 0xFFFFFFFF, not complemented."""
    return zlib.crc32(data) ^ 0xFFFFFFFF


def weak_sum(block):
    a = 0
    b = 0
    for x in block:
        a = (a + x + 17) & 0xFFFFFFFF
        b = (b + a) & 0xFFFFFFFF
    return ((b << 16) | (a & 0xFFFF)) & 0xFFFFFFFF


def message(kind, payload):
    return struct.pack("<BBI", MAGIC, kind, len(payload)) + payload


def frame(data):
    packed = zlib.compress(data)
    return struct.pack("<HII", 0xF18E, len(packed), len(data)) + packed


def signature(copy):
    pairs = bytearray()
    for at in range(0, len(copy), BLOCK):
        block = copy[at:at + BLOCK]
        pairs += struct.pack("<II", weak_sum(block), crc_register(block))
    out = bytearray(b"\xF7" + struct.pack("<I", 0))
    out += b"\xF9" + struct.pack("<I", len(pairs)) + pairs
    out += b"\xF8" + struct.pack("<II", len(copy), BLOCK)
    return bytes(out)


def apply_delta(stream, basis):
    """Rebuilds an image from a delta stream against basis (512-byte blocks)."""
    out = bytearray()
    pos = 0
    blocks = (len(basis) + BLOCK - 1) // BLOCK
    while pos < len(stream):
        cmd = stream[pos]
        if cmd == 0xFC:
            offset, n = struct.unpack_from("<II", stream, pos + 1)
            if offset != len(out) or pos + 9 + n > len(stream):
                raise ValueError("literal out of place")
            out += stream[pos + 9:pos + 9 + n]
            pos += 9 + n
        elif cmd == 0xFD:
            (b,) = struct.unpack_from("<I", stream, pos + 1)
            if b >= blocks:
                raise ValueError("block out of range")
            out += basis[b * BLOCK:(b + 1) * BLOCK]
            pos += 5
        elif cmd == 0xFE:
            first, last = struct.unpack_from("<II", stream, pos + 1)
            if first > last or last >= blocks:
                raise ValueError("range out of range")
            out += basis[first * BLOCK:(last + 1) * BLOCK]
            pos += 9
        elif cmd == 0xFF:
            # The error command and its text: 35 bytes, as the encoder writes it.
            pos += 35
        elif cmd == 0xF3:
            (crc,) = struct.unpack_from("<I", stream, pos + 1)
            if crc != crc_register(bytes(out)):
                raise ValueError("trailer CRC mismatch")
            return bytes(out)
        else:
            raise ValueError("unknown command %02x" % cmd)
    raise ValueError("no trailer")


class Server:
    def __init__(self, args):
        self.args = args
        self.copy = bytearray()
        if args.initial:
            with open(args.initial, "rb") as f:
                self.copy = bytearray(f.read())
        with open(args.wire_cert or args.cert, "rb") as f:
            pem = f.read().decode()
        self.cert_der = ssl.PEM_cert_to_DER_cert(pem)
        self.conn = None
        self.tls = None
        self.basis = None
        self.listener = None
        self.port = 0
        self.hold = 0  # connections still to be taken and never answered
        self.held = []
        self.after_login = None  # (mode, connections left or None for all)
        self.reading = True  # the connection's bytes are read
        self.paced = False  # read only when told (PACE, READ)
        self.unread = False  # bytes of the gateway's were left unread once reading stopped
        self.close_at = None  # when an unread or ended connection is closed
        self.rate = 0  # bytes a second the connections are read at (RATE); 0: as they come
        self.budget = 0.0  # bytes the rate allows now
        self.rate_at = time.monotonic()  # when the budget was last counted

    def write_copy(self):
        if not self.args.out:
            return
        tmp = self.args.out + ".tmp"
        with open(tmp, "wb") as f:
            f.write(self.copy)
        os.replace(tmp, self.args.out)

    def flush(self):
        data = self.outgoing.read()
        if data and self.conn:
            try:
                self.conn.sendall(data)
            except OSError:
                pass

    def send(self, msg):
        self.tls.write(frame(msg))
        self.flush()

    def start(self, conn, ctx):
        self.reading = True
        self.paced = False
        self.unread = False
        self.close_at = None
        self.conn = conn
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.handshake = False
        self.plain = bytearray()
        self.records = bytearray()  # TLS records not handed to OpenSSL yet (--on-final alert)
        self.final_seen = False
        say("CONNECTED")

    def close(self, reset=False):
        self.reading = True
        self.close_at = None
        if self.conn:
            if reset:
                self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.conn.close()
        self.conn = None
        self.tls = None
        say("DROPPED" if reset else "CLOSED")

    def close_unread(self):
        """Closes a connection whose bytes are no longer read. The kernel resets a connection
        closed with bytes unread; so does this server when it had taken bytes that came after
        the login into its own buffers but left them unread."""
        pending = False
        try:
            self.conn.setblocking(False)
            pending = bool(self.conn.recv(1, socket.MSG_PEEK))
        except OSError:
            pass
        self.close(reset=self.unread and not pending)

    def openssl_eof(self):
        """Tells OpenSSL that the stream ended and sends what it answers."""
        self.incoming.write_eof()
        try:
            self.tls.read(65536)
        except ssl.SSLError as e:
            say("EOF", e.reason)
        self.flush()

    def end_side(self, how, hold):
        """Stops reading and ends this side, leaving the gateway's bytes unread; the close
        comes hold ms later (never by itself for "long")."""
        self.reading = False
        if how == "shutdown":
            self.conn.shutdown(socket.SHUT_WR)
        elif how == "notify":
            try:
                self.tls.unwrap()
            except ssl.SSLError:
                pass  # the gateway's close_notify is not awaited
            self.flush()
        elif how == "alert":
            self.openssl_eof()
        else:
            say("ERROR END", how)
            return
        say("ENDED", how)
        if hold != "long":
            self.close_at = time.monotonic() + int(hold) / 1000.0

    def plain_close(self):
        """Closes with a FIN: what the gateway sent is read first, as unread bytes would
        make the kernel reset the connection instead."""
        self.conn.setblocking(False)
        try:
            while self.conn.recv(65536):
                pass
        except OSError:
            pass
        self.close()

    def alert_and_close(self):
        """Answers with a fatal alert: OpenSSL's own, for a record that cannot be opened."""
        self.incoming.write(bytes([23, 3, 1, 0, 32]) + bytes(32))
        try:
            self.tls.read(65536)
        except ssl.SSLError as e:
            say("ALERTED", e.reason)
        self.flush()
        self.close()

    def end_of_stream(self):
        """The gateway ended its sending side: answer as --on-eof says."""
        if self.final_seen and self.tls is not None:
            self.alert_and_close()
            return
        mode = self.args.on_eof
        if mode == "openssl" and self.tls is not None:
            self.openssl_eof()
        elif mode == "notify" and self.tls is not None:
            try:
                self.tls.unwrap()
            except ssl.SSLError:
                pass  # the gateway's close_notify is not awaited
            self.flush()
        self.close(reset=(mode == "reset"))

    def on_bytes(self, data):
        if self.handshake and self.args.on_final == "alert":
            # One record at a time, so that nothing after MSG_FINAL reaches OpenSSL.
            self.records += data
            while not self.final_seen and self.tls is not None and len(self.records) >= 5:
                n = 5 + struct.unpack_from(">H", self.records, 3)[0]
                if len(self.records) < n:
                    break
                record = bytes(self.records[:n])
                del self.records[:n]
                self.take_bytes(record)
            return
        self.take_bytes(data)

    def take_bytes(self, data):
        self.incoming.write(data)
        try:
            if not self.handshake:
                try:
                    self.tls.do_handshake()
                except ssl.SSLWantReadError:
                    self.flush()
                    return
                self.handshake = True
                self.flush()
                say("HANDSHAKE", self.tls.version(), self.tls.cipher()[0])
            while True:
                try:
                    chunk = self.tls.read(65536)
                except ssl.SSLWantReadError:
                    break
                if not chunk:
                    break
                self.plain += chunk
        except ssl.SSLError as e:
            say("ERROR TLS", e.reason)
            self.flush()
            self.close()
            return
        self.flush()
        self.on_plain()

    def on_plain(self):
        while len(self.plain) >= 10:
            magic, packed, size = struct.unpack_from("<HII", self.plain, 0)
            if magic != 0xF18E:
                say("ERROR FRAME")
                self.close(reset=True)
                return
            if len(self.plain) < 10 + packed:
                return
            data = zlib.decompress(bytes(self.plain[10:10 + packed]))
            del self.plain[:10 + packed]
            if len(data) != size:
                say("ERROR FRAME SIZE")
            pos = 0
            while pos + 6 <= len(data):
                kind = data[pos + 1]
                (n,) = struct.unpack_from("<I", data, pos + 2)
                self.on_message(kind, bytes(data[pos + 6:pos + 6 + n]))
                if self.tls is None:
                    return
                pos += 6 + n
                if not self.reading:
                    # Held: what came with the login is not taken (see close_unread).
                    self.unread = self.unread or pos < len(data) or bool(self.plain)
                    return

    def on_message(self, kind, p):
        if kind == MSG_HELLO:
            say("HELLO", len(p))
            payload = bytes(40) + struct.pack("<I", len(self.cert_der)) + self.cert_der
            self.send(message(MSG_CERTIFICATE, payload))
        elif kind == MSG_LOGIN:
            count = struct.unpack_from("<H", p, 38)[0] if len(p) >= 40 else 0
            plen = struct.unpack_from("<H", p, 42)[0] if count >= 1 and len(p) >= 44 else -1
            say("LOGIN", len(p), plen)
            if self.after_login is not None:
                mode, left = self.after_login
                if left is not None:
                    left -= 1
                    self.after_login = (mode, left) if left > 0 else None
                if mode == "reset":
                    say("HELD_RESET")
                    self.close(reset=True)
                    return
                if mode == "refuse":
                    say("HELD_REFUSE")
                    self.send(message(MSG_STATUS, bytes([7]) + "refused".encode("utf-16-le")))
                    return
                say("HELD_" + mode.upper())
                self.reading = False
                if mode == "unread":
                    self.close_at = time.monotonic() + 0.3
                return
            if self.args.checksums_on_login:
                self.send_checksums()
        elif kind == MSG_CHANGE:
            seq, _num, off, old, new = struct.unpack_from("<IIIII", p, 0)
            data = p[20:]
            if len(data) != new or off + old > len(self.copy):
                say("ERROR CHANGE", seq, off, old, new, len(self.copy))
                return
            self.copy[off:off + old] = data
            say("CHANGE", seq, off, old, new)
            self.write_copy()
        elif kind in (MSG_DELTA, MSG_DELTA_REPLY):
            seq, _marker, n = struct.unpack_from("<III", p, 0)
            stream = p[12:12 + n]
            basis = b"" if kind == MSG_DELTA else (self.basis or b"")
            try:
                self.copy = bytearray(apply_delta(stream, basis))
            except (ValueError, struct.error) as e:
                say("ERROR DELTA", seq, e)
                return
            say("DELTA" if kind == MSG_DELTA else "DELTA_REPLY", seq, n)
            self.write_copy()
        elif kind in (MSG_KEEPALIVE, MSG_FINAL):
            seq, flag, crc = struct.unpack_from("<IBI", p, 0)
            ok = "OK" if (flag == 0 or crc == crc_register(bytes(self.copy))) else "BAD"
            if kind == MSG_KEEPALIVE:
                say("KEEPALIVE", seq, flag, ok)
            else:
                say("FINAL", seq, ok)
                say("COPY", len(self.copy), crc_register(bytes(self.copy)))
                self.final_seen = self.args.on_final == "alert"
        elif kind == MSG_STATUS:
            say("STATUS", p[0] if p else -1)
            if self.args.close_on_status:
                self.plain_close()
        else:
            say("UNKNOWN", kind)

    def read_at_rate(self):
        """Reads what the rate allows since the last look (at most a tenth of a second's worth,
        so that a pause is not made up in one burst)."""
        now = time.monotonic()
        self.budget = min(self.budget + (now - self.rate_at) * self.rate, max(self.rate / 10.0, 1.0))
        self.rate_at = now
        if self.budget < 1:
            return
        try:
            data = self.conn.recv(int(self.budget), socket.MSG_DONTWAIT)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.end_of_stream()
            return
        self.budget -= len(data)
        self.on_bytes(data)

    def send_checksums(self):
        self.basis = bytes(self.copy)
        sig = signature(self.basis)
        self.send(message(MSG_CHECKSUMS, struct.pack("<II", 0, len(sig)) + sig))

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "QUIT":
            return False
        if words[0] == "REFUSE":
            if self.listener:
                self.listener.close()
                self.listener = None
            say("REFUSING")
            return True
        if words[0] == "LISTEN":
            if not self.listener:
                self.listener = listen(self.port, self.args.rcvbuf)
            say("LISTENING")
            return True
        if words[0] == "HOLD":
            self.hold = int(words[1])
            say("DONE", words[0])
            return True
        if words[0] == "RATE":
            self.rate = int(words[1])
            self.budget = 0.0
            self.rate_at = time.monotonic()
            say("DONE", words[0])
            return True
        if words[0] == "AFTERLOGIN":
            self.after_login = (words[1], None if words[2] == "all" else int(words[2]))
            say("DONE", words[0])
            return True
        if self.tls is None:
            say("NOCONN", words[0])
            return True
        if words[0] == "DROP":
            self.close(reset=True)
        elif words[0] == "CLOSE":
            self.plain_close()
        elif words[0] == "NOTIFY":
            try:
                self.tls.unwrap()
            except ssl.SSLError:
                pass  # the gateway's close_notify is not awaited
            self.flush()
            self.plain_close()
        elif words[0] == "ALERT":
            self.openssl_eof()
            self.close()
        elif words[0] == "STATUS":
            self.send(message(MSG_STATUS, bytes([int(words[1])]) + "x".encode("utf-16-le")))
        elif words[0] == "CHECKSUMS":
            self.send_checksums()
        elif words[0] == "MUTE":
            say("HELD_SILENT")
            self.reading = False
        elif words[0] == "PACE":
            self.paced = True
        elif words[0] == "RESUME":
            self.paced = False
        elif words[0] == "READ":
            try:
                data = self.conn.recv(65536, socket.MSG_DONTWAIT)
            except BlockingIOError:
                data = None
            except OSError:
                data = b""
            say("READ", len(data) if data else 0)
            if data:
                self.on_bytes(data)
            elif data is not None:
                self.end_of_stream()
        elif words[0] == "END":
            self.end_side(words[1], words[2])
        elif words[0] == "PLAIN":
            self.tls.write(bytes.fromhex(words[1]))
            self.flush()
        elif words[0] == "MESSAGE":
            self.send(bytes.fromhex(words[1]))
        say("DONE", words[0])
        return True


def listen(port, rcvbuf=0):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf > 0:
        # Set before listen, so that accepted connections have it from their start (the
        # window they offer is sized from it).
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    srv.bind(("127.0.0.1", port))
    srv.listen(4)
    return srv


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--wire-cert", help="certificate sent in MSG_CERTIFICATE (default --cert)")
    ap.add_argument("--out")
    ap.add_argument("--initial", help="the copy the server starts with")
    ap.add_argument("--checksums-on-login", action="store_true")
    # Close the connection once the gateway sent a status (a refused certificate).
    ap.add_argument("--close-on-status", action="store_true")
    # Idle seconds before the server ends by itself. It also ends when its standard input
    # closes, as it does when the test that started it ends, however that ends; the bound
    # only keeps a forgotten server from running for ever, and it is wide, since a test on
    # a busy machine may take a minute or more before its gateway first connects.
    ap.add_argument("--timeout", type=float, default=600.0)
    ap.add_argument("--on-eof", choices=["close", "openssl", "notify", "reset"], default="close")
    ap.add_argument("--on-final", choices=["read", "alert"], default="read")
    ap.add_argument("--rcvbuf", type=int, default=0, help="SO_RCVBUF of the connections")
    a = ap.parse_args()

    warnings.simplefilter("ignore", DeprecationWarning)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    try:
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1
        ctx.set_ciphers("AES256-SHA:AES128-SHA:@SECLEVEL=0")
        # Some Python builds tell OpenSSL to take a stream that ends without close_notify
        # quietly; the server answers such an end as OpenSSL itself does.
        ctx.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
        ctx.load_cert_chain(a.cert, a.key)
    except (ValueError, ssl.SSLError) as e:
        say("UNSUPPORTED", e)
        return 3

    server = Server(a)
    server.listener = listen(0, a.rcvbuf)
    server.port = server.listener.getsockname()[1]
    say("PORT", server.port)
    stdin = sys.stdin.fileno()
    buffered = b""
    while True:
        srv = server.listener
        reading = server.conn if server.conn and server.reading and not server.paced else None
        metered = reading if server.rate > 0 else None
        if metered:
            reading = None
        watch = [stdin] + ([srv] if srv else []) + ([reading] if reading else [])
        wait = 0.01 if metered else a.timeout
        if server.close_at is not None:
            wait = max(0.0, min(wait, server.close_at - time.monotonic()))
        ready, _, _ = select.select(watch, [], [], wait)
        if metered and server.conn is metered:
            server.read_at_rate()
            if not ready:
                continue
        if server.close_at is not None:
            if time.monotonic() >= server.close_at:
                server.close_unread()
            if not ready:
                continue
        if not ready:
            say("TIMEOUT")
            return 1
        if stdin in ready:
            chunk = os.read(stdin, 65536)
            if not chunk:
                return 0
            buffered += chunk
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                if not server.command(line.decode()):
                    return 0
        if srv and srv in ready and server.listener:
            conn, _ = srv.accept()
            if server.hold > 0:
                server.hold -= 1
                server.held.append(conn)
                say("HELD")
                continue
            if server.conn:
                server.close()
            server.start(conn, ctx)
        if reading and server.conn is reading and reading in ready:
            try:
                data = server.conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                server.end_of_stream()
            else:
                server.on_bytes(data)


if __name__ == "__main__":
    sys.exit(main())
