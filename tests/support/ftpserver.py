#!/usr/bin/python3
"""Loopback FTP server for Nebulift's tests, demo and benchmarks (pyftpdlib).

Usage:
    ftpserver.py --root DIR --user U --password P [--host 127.0.0.1] [--port 0]
                 [--readonly-user U2:P2] [--log FILE] [--passive-ports FIRST-LAST]
                 [--tls explicit|implicit --certificate KIND --cert-dir DIR]
                 [--fault drop-after:N | mute-after-login | mute-during-stor |
                          slow-read:RATE | reply-during-stor:CODE:N |
                          stall-once-after:N | drop-once-after:N | ignore-stor-once | wrong-size[:D] |
                          refuse-rename | truncate-after-rename | no-epsv |
                          hold-stor-until:FILE | greet-with:CODE |
                          reply-to-stor:CODE | mute-quit | checksums:LIST | lie-hash |
                          lie-hash-once | crc-format:bare|0x | corrupt-stored:N |
                          refuse-retr | refuse-active | refuse-passive]

Once listening it prints one line "PORT <n>" on stdout (the port actually bound, so
--port 0 picks a free one) and serves until it is killed. Both passive and active
(PORT/EPRT) data connections work on loopback.

--user/--password   full rights in --root (list, read, write, create folders, delete)
--readonly-user     a second account that may list and read but not store
--passive-ports     passive data connections on these ports only (a relay in front of
                    the server forwards each of them)
--log FILE          appends one line per event: "CONNECT", then every command received
                    as sent ("PASS ******" for passwords), so tests can see what a client
                    sent and that nothing was sent at all
--fault             drop-after:N      after N bytes of a STOR the server closes both the
                                      data and the control connection (hard reset)
                    mute-after-login  after a successful login no command gets a reply
                    mute-during-stor  a STOR is accepted (150), then the server reads no
                                      more data and sends no further reply
                    slow-read:RATE    a STOR is read at about RATE bytes per second, in
                                      ten small reads a second, through a small receive
                                      buffer: slow, but always moving
                    slow-read-until:FILE
                                      slow-read holds only while FILE does not exist: a
                                      test makes one run slow and the next one quick
                    reply-during-stor:CODE:N
                                      after N bytes of a STOR the server sends the reply
                                      CODE with its usual text. 421 then ends the session
                                      as a hung server would: nothing more is read or
                                      answered, both connections stay open. Any
                                      other code drops the data connection (a server out
                                      of space) and keeps the session.
                    drop-once-after:N
                                      the first STOR or APPE is cut as drop-after:N cuts
                                      it; later sessions work normally
                    stall-once-after:N
                                      the first STOR or APPE stops reading after N bytes
                                      and its session answers nothing more; later
                                      sessions work normally
                    ignore-stor-once  the first STOR or APPE is neither carried out nor
                                      answered, and its session answers nothing more
                                      (the file on the server stays as it was); later
                                      sessions work normally
                    wrong-size[:D]    SIZE answers D bytes more than the file has (D may
                                      be negative; 1 when not given)
                    hold-stor-until:FILE
                                      a STOR or APPE reads nothing until FILE exists (the
                                      log says "HOLD" once it waits), then goes on as
                                      usual: a test decides when an upload may end
                    greet-with:CODE   the greeting is the reply CODE with its usual text
                                      (421: too many connections), then the server
                                      closes the connection
                    reply-to-stor:CODE
                                      STOR and APPE are answered with the reply CODE
                                      (and nothing is stored); after 421 the server
                                      closes the connection
                    mute-quit         QUIT gets no reply, and the connection stays open
                    checksums:LIST    the checks of stored files announced in FEAT and
                                      served, a comma-separated choice of HASH, XSHA256,
                                      XSHA1, XMD5 and XCRC, or "none"; all of them when not
                                      given. HASH (SHA-256, SHA-1, MD5) works as the draft
                                      has it: OPTS HASH <alg>, RANG <first> <last> for the
                                      next HASH (also announced), and the reply
                                      "213 <alg> <start>-<end> <hex> <name>". The
                                      X-commands take an optional start and end (end not
                                      included) and reply "250 <hex>".
                    lie-hash          every check answers the digest of other bytes than
                                      the file holds
                    lie-hash-once     the first check answers the digest of other bytes,
                                      every later one the true digest
                    crc-format:bare|0x
                                      XCRC answers its digest without leading zeros
                                      (bare) or as "0x" and eight digits
                    corrupt-stored:N  once a STOR or APPE is complete, the byte at offset N
                                      of the stored file is changed (the log says
                                      "CORRUPTED"), as a server with a bad disk would
                    refuse-retr       RETR is refused (550): the server hands out no file
                    refuse-active     PORT and EPRT are refused (425), as a server behind
                                      a router that cannot connect back
                    refuse-passive    EPSV and PASV are refused (425)
                    refuse-rename     RNTO is refused (550)
                    truncate-after-rename
                                      RNTO is carried out, then the renamed file loses
                                      its last byte: the final name holds another size
                                      than the file that was checked
                    no-epsv           EPSV is not implemented (502): passive clients
                                      must fall back to PASV
                    Several faults combine when --fault is given several times.
--tls               explicit: AUTH TLS on the port, required before USER, and PROT P
                    required for data; implicit: TLS from the first byte. Either way a
                    data connection must resume the control connection's TLS session
                    (as vsftpd's require_ssl_reuse does) or it is refused with 522.
                    The log gains "TLS" when the control connection's handshake is done
                    (so what comes before it went in clear) and "DATA TLS resumed" or
                    "DATA TLS new session" for each protected data connection.
--certificate       what the server presents, generated for this run into --cert-dir
                    (ca.pem: the issuing authority, server.pem: the server's certificate):
                    self-signed | ca-signed (for 127.0.0.1 and localhost) |
                    wrong-host (ca-signed, for another name) | expired (ca-signed)
"""

import argparse
import hashlib
import logging
import os
import socket
import struct
import sys
import zlib

# A plain server has no use for pyOpenSSL, and importing it is half of the start-up time;
# pyftpdlib then leaves its TLS classes out, as it does where pyOpenSSL is missing.
if "--tls" not in sys.argv:
    sys.modules["OpenSSL"] = None

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import FilesystemError
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler, PassiveDTP, _strerror
from pyftpdlib.servers import FTPServer

try:
    from OpenSSL import SSL
except ImportError:
    SSL = None
try:
    from pyftpdlib.handlers import SSLConnection, TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # pyOpenSSL missing: only --tls needs it, and says so
    SSLConnection = TLS_DTPHandler = TLS_FTPHandler = None

OPTIONS = None
LOG = None


def log_event(text):
    if LOG is not None:
        LOG.write(text + "\n")
        LOG.flush()


def hard_close(channel):
    """Closes a channel with a TCP reset, as a crashing server or a broken line would."""
    # A TLS channel would say goodbye first (close_notify); a broken line does not.
    channel._error = True
    try:
        channel.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    channel.close()


REPLY_TEXTS = {
    421: "421 Service not available, closing control connection.",
    426: "426 Connection closed; transfer aborted.",
    451: "451 Requested action aborted: local error in processing.",
    452: "452 Requested action not taken: insufficient storage space in system.",
    552: "552 Requested file action aborted: exceeded storage allocation.",
}


HASH_ALGORITHMS = {"SHA-256": "sha256", "SHA-1": "sha1", "MD5": "md5"}
X_COMMANDS = {"XSHA256": "sha256", "XSHA1": "sha1", "XMD5": "md5", "XCRC": "crc32"}
ALL_CHECKSUMS = ["HASH"] + list(X_COMMANDS)


def digest(path, algorithm, start, end):
    """The hex digest of the file's bytes [start, end) (end None: to the end)."""
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read() if end is None else f.read(max(0, end - start))
    if OPTIONS.lie_hash or (OPTIONS.lie_hash_once and not Handler.lied_once):
        Handler.lied_once = True
        data += b"\0"
    if algorithm == "crc32":
        crc = zlib.crc32(data)
        if OPTIONS.crc_format == "bare":
            return "%X" % crc
        if OPTIONS.crc_format == "0x":
            return "0x%08X" % crc
        return "%08X" % crc
    return hashlib.new(algorithm, data).hexdigest()


def slow_reading():
    return OPTIONS.slow_read and not (OPTIONS.slow_until and os.path.exists(OPTIONS.slow_until))


class SmallWindow:
    """For slow-read and stall-once-after: a small receive buffer from the first byte on (set
    before the connection exists, so the window is small from the start), so that the
    client's bytes wait on our reading and not in our buffers: a store that stalls has not
    seen the rest of the file acknowledged, however large the machine's buffers are."""

    def create_socket(self, family=socket.AF_INET, type=socket.SOCK_STREAM):
        super().create_socket(family, type)
        if slow_reading() or OPTIONS.stall_once_after is not None:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)


class SmallWindowPassiveDTP(SmallWindow, PassiveDTP):
    pass


class SmallWindowActiveDTP(SmallWindow, ActiveDTP):
    pass


class FaultyDTPHandler(DTPHandler):
    def __init__(self, sock, cmd_channel):
        DTPHandler.__init__(self, sock, cmd_channel)
        self.stopped = False
        self.slow = slow_reading()
        if self.slow:
            self.ac_in_buffer_size = max(1, OPTIONS.slow_read // 10)

    def pause_reading(self, seconds):
        self.stopped = True
        self.modify_ioloop_events(0)

        def resume():
            if not self._closed:
                self.stopped = False
                self.modify_ioloop_events(self.ioloop.READ)

        self.ioloop.call_later(seconds, resume, _errback=self.handle_error)

    def handle_read(self):
        if self.stopped:
            return
        if OPTIONS.hold_until and not os.path.exists(OPTIONS.hold_until):
            self.hold()
            return
        if OPTIONS.stall_once_after is not None and not Handler.stalled_once and \
                self.tot_bytes_received >= OPTIONS.stall_once_after:
            Handler.stalled_once = True
            log_event("STALL after %d bytes" % self.tot_bytes_received)
            self.stopped = True
            self.modify_ioloop_events(0)
            self.cmd_channel.muted = True
            return
        if OPTIONS.reply_code is not None and self.tot_bytes_received >= OPTIONS.reply_after:
            self.reply_and_fail()
            return
        if self.slow:
            DTPHandler.handle_read(self)
            if not self._closed:
                self.pause_reading(0.1)
            return
        if OPTIONS.mute_during_stor:
            # Stop reading: the client's send buffer fills and no bytes move any more. The
            # socket stays open so the client sees silence, not an error.
            self.cmd_channel.muted = True
            self.modify_ioloop_events(0)
            return
        DTPHandler.handle_read(self)
        if OPTIONS.drop_once_after is not None and not Handler.dropped_once and \
                self.tot_bytes_received >= OPTIONS.drop_once_after:
            Handler.dropped_once = True
            log_event("DROP after %d bytes" % self.tot_bytes_received)
            cmd = self.cmd_channel
            hard_close(self)
            hard_close(cmd)
            return
        if OPTIONS.drop_after is not None and self.tot_bytes_received >= OPTIONS.drop_after:
            log_event("DROP after %d bytes" % self.tot_bytes_received)
            cmd = self.cmd_channel
            hard_close(self)
            hard_close(cmd)

    def hold(self):
        log_event("HOLD")
        self.stopped = True
        self.modify_ioloop_events(0)

        def check():
            if self._closed:
                return
            if os.path.exists(OPTIONS.hold_until):
                self.stopped = False
                self.modify_ioloop_events(self.ioloop.READ)
            else:
                self.ioloop.call_later(0.05, check, _errback=self.handle_error)

        self.ioloop.call_later(0.05, check, _errback=self.handle_error)

    # pyftpdlib's loop calls handle_read_event, an alias bound to the base class's method.
    handle_read_event = handle_read

    def reply_and_fail(self):
        code = OPTIONS.reply_code
        log_event("REPLY %d after %d bytes" % (code, self.tot_bytes_received))
        cmd = self.cmd_channel
        cmd.respond(REPLY_TEXTS.get(code, "%d Failed." % code))
        if code == 421:
            # The session is over: no more reading, no more replies.
            self.stopped = True
            self.modify_ioloop_events(0)
            cmd.muted = True
        else:
            # Unread bytes make the close a reset, as a server dropping the transfer would.
            self._resp = ()
            hard_close(self)

    def readable(self):
        if OPTIONS.mute_during_stor and self.cmd_channel.muted:
            return False
        if self.stopped:
            return False
        return DTPHandler.readable(self)


class Handler(FTPHandler):
    lied_once = False
    stalled_once = False
    dropped_once = False
    ignored_once = False
    dtp_handler = FaultyDTPHandler
    passive_dtp = SmallWindowPassiveDTP
    active_dtp = SmallWindowActiveDTP
    muted = False

    def on_connect(self):
        log_event("CONNECT")

    def handle(self):
        if not OPTIONS.greet_with:
            return super().handle()
        code = OPTIONS.greet_with
        self.on_connect()
        log_event("GREETED WITH %d" % code)
        self.respond(REPLY_TEXTS.get(code, "%d Failed." % code))
        self.close_when_done()
        return None

    def pre_process_command(self, line, cmd, arg):
        if cmd == "PASS":
            log_event("PASS ******")
        else:
            log_event(line)
        if self.muted:
            return
        if OPTIONS.mute_after_login and self.authenticated:
            self.muted = True
            return
        if OPTIONS.ignore_stor_once and cmd in ("STOR", "APPE") and not Handler.ignored_once:
            Handler.ignored_once = True
            log_event("IGNORED " + cmd)
            self.muted = True
            return
        if OPTIONS.reply_to_stor and cmd in ("STOR", "APPE"):
            code = OPTIONS.reply_to_stor
            log_event("REPLY %d to %s" % (code, cmd))
            self.respond(REPLY_TEXTS.get(code, "%d Failed." % code))
            if code == 421:
                self.close_when_done()
            return
        if OPTIONS.mute_quit and cmd == "QUIT":
            log_event("MUTED QUIT")
            self.muted = True
            return
        if self.authenticated and self.checksum_command(cmd, arg):
            return
        if OPTIONS.no_epsv and cmd == "EPSV":
            self.respond("502 Command not implemented.")
            return
        if OPTIONS.refuse_active and cmd in ("PORT", "EPRT"):
            self.respond("425 Can't open data connection.")
            return
        if OPTIONS.refuse_passive and cmd in ("PASV", "EPSV"):
            self.respond("425 Can't open passive connection.")
            return
        if OPTIONS.refuse_retr and cmd == "RETR":
            self.respond("550 Downloads are not allowed here.")
            return
        super().pre_process_command(line, cmd, arg)

    hash_algorithm = "SHA-256"
    hash_range = None

    def ftp_FEAT(self, line):
        extra = []
        if "HASH" in OPTIONS.checksums:
            extra.append("HASH " + ";".join(
                name + ("*" if name == self.hash_algorithm else "") for name in HASH_ALGORITHMS))
            extra.append("RANG STREAM")
        extra += [cmd for cmd in X_COMMANDS if cmd in OPTIONS.checksums]
        self._extra_feats = [f for f in self._extra_feats if f not in extra] + extra
        super().ftp_FEAT(line)

    def checksum_command(self, cmd, arg):
        """Serves the checks of stored files; False for any other command."""
        if cmd == "OPTS" and arg.upper().startswith("HASH") and "HASH" in OPTIONS.checksums:
            name = arg[4:].strip().upper()
            if name and name not in HASH_ALGORITHMS:
                self.respond("504 Unknown algorithm.")
            else:
                self.hash_algorithm = name or self.hash_algorithm
                self.respond("200 " + self.hash_algorithm)
            return True
        if cmd == "RANG" and "HASH" in OPTIONS.checksums:
            first, _, last = arg.partition(" ")
            self.hash_range = (int(first), int(last) + 1)
            self.respond("350 Restarting at %s. Ending byte %s." % (first, last))
            return True
        if cmd == "HASH" and "HASH" in OPTIONS.checksums:
            start, end = self.hash_range or (0, None)
            self.hash_range = None
            path = self.checked_path(arg)
            if path is not None:
                end = os.path.getsize(path) if end is None else end
                hexdigest = digest(path, HASH_ALGORITHMS[self.hash_algorithm], start, end)
                self.respond("213 %s %d-%d %s %s" % (self.hash_algorithm, start, end,
                                                    hexdigest, arg))
            return True
        if cmd in X_COMMANDS and cmd in OPTIONS.checksums:
            name, start, end = arg, 0, None
            words = arg.rsplit(" ", 2)
            if len(words) == 3 and words[1].isdigit() and words[2].isdigit() and \
                    not os.path.isfile(self.fs.ftp2fs(arg)):
                name, start, end = words[0], int(words[1]), int(words[2])
            path = self.checked_path(name)
            if path is not None:
                self.respond("250 " + digest(path, X_COMMANDS[cmd], start, end))
            return True
        return False

    def checked_path(self, name):
        path = self.fs.ftp2fs(name)
        if not os.path.isfile(path):
            self.respond("550 No such file.")
            return None
        return path

    def on_file_received(self, file):
        offset = OPTIONS.corrupt_stored
        if offset is not None and os.path.getsize(file) > offset:
            with open(file, "r+b") as f:
                f.seek(offset)
                byte = f.read(1)
                f.seek(offset)
                f.write(bytes([byte[0] ^ 0xFF]))
            log_event("CORRUPTED at %d" % offset)

    def ftp_SIZE(self, path):
        if not OPTIONS.wrong_size:
            return super().ftp_SIZE(path)
        try:
            size = self.run_as_current_user(self.fs.getsize, path)
        except (OSError, FilesystemError) as err:
            self.respond("550 %s." % _strerror(err))
            return None
        self.respond("213 %s" % (size + OPTIONS.wrong_size))
        return path

    def ftp_RNTO(self, path):
        if OPTIONS.refuse_rename:
            self.respond("550 Renaming is not allowed here.")
            return None
        renamed = super().ftp_RNTO(path)
        if OPTIONS.truncate_after_rename and os.path.isfile(path):
            os.truncate(path, max(0, os.path.getsize(path) - 1))
            log_event("TRUNCATED " + os.path.basename(path))
        return renamed

    def respond(self, resp, logfun=logging.debug):
        if self.muted:
            return
        super().respond(resp, logfun)


def make_tls_classes():
    """The TLS flavour of the handlers above, with every fault intact."""

    class TlsDTPHandler(TLS_DTPHandler, FaultyDTPHandler):
        # TLS_DTPHandler's handshake comes first; its reads of data go through the fault
        # handler's (the MRO puts FaultyDTPHandler between SSLConnection and DTPHandler).

        def readable(self):
            # pyftpdlib takes a data channel that is readable before the transfer command
            # as one the client hung up, and closes it. With TLS the client's hello is what
            # arrives there, long before STOR: the handshake must go on.
            if self._ssl_accepting:
                return True
            return super().readable()

        def handle_ssl_established(self):
            reused = bool(SSL._lib.SSL_session_reused(self.socket._ssl))
            log_event("DATA TLS resumed" if reused else "DATA TLS new session")
            if not reused:
                # As vsftpd's require_ssl_reuse: the data connection must prove it comes
                # from the client that logged in on the control connection.
                self.cmd_channel.respond("522 SSL connection failed: session reuse required")
                self._error = True
                self.close()

    class TlsHandler(Handler, TLS_FTPHandler):
        dtp_handler = TlsDTPHandler
        tls_control_required = True
        tls_data_required = True

        def handle(self):
            if OPTIONS.tls == "implicit":
                # TLS before the greeting; the client still sends PBSZ and PROT.
                self.secure_connection(self.ssl_context)
            super().handle()

        def handle_ssl_established(self):
            log_event("TLS")

    return TlsDTPHandler, TlsHandler


def make_certificates(kind, folder):
    """Writes ca.pem, server.pem and server.key into folder; returns (cert, key) paths."""
    import datetime
    import ipaddress
    import os

    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text),
                          x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Nebulift tests")])

    def build(subject, key, issuer, issuer_key, ca, start, end, hosts):
        b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
             .public_key(key.public_key()).serial_number(x509.random_serial_number())
             .not_valid_before(start).not_valid_after(end)
             .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if ca:
            b = b.add_extension(x509.KeyUsage(
                digital_signature=False, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True,
                crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
        if hosts:
            b = b.add_extension(x509.SubjectAlternativeName(hosts), critical=False)
        b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                            critical=False)
        return b.sign(issuer_key, hashes.SHA256())

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = build(name("Nebulift Test CA"), ca_key, name("Nebulift Test CA"), ca_key, True,
               now - day, now + 30 * day, None)
    key = ec.generate_private_key(ec.SECP256R1())
    here = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    if kind == "self-signed":
        cert = build(name("127.0.0.1"), key, name("127.0.0.1"), key, False,
                     now - day, now + 30 * day, here)
    elif kind == "ca-signed":
        cert = build(name("127.0.0.1"), key, ca.subject, ca_key, False,
                     now - day, now + 30 * day, here)
    elif kind == "wrong-host":
        cert = build(name("ftp.elsewhere.example"), key, ca.subject, ca_key, False,
                     now - day, now + 30 * day, [x509.DNSName("ftp.elsewhere.example")])
    elif kind == "expired":
        cert = build(name("127.0.0.1"), key, ca.subject, ca_key, False,
                     now - 30 * day, now - 2 * day, here)
    else:
        raise SystemExit("unknown certificate kind: " + kind)

    def write(file_name, data):
        path = os.path.join(folder, file_name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    write("ca.pem", ca.public_bytes(serialization.Encoding.PEM))
    cert_path = write("server.pem", cert.public_bytes(serialization.Encoding.PEM))
    key_path = write("server.key", key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
    return cert_path, key_path


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Loopback FTP server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--readonly-user", default="")
    parser.add_argument("--log", default="")
    parser.add_argument("--passive-ports", default="")
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--tls", choices=["", "explicit", "implicit"], default="")
    parser.add_argument("--certificate", default="self-signed")
    parser.add_argument("--cert-dir", default="")
    opts = parser.parse_args(argv)
    opts.drop_after = None
    opts.drop_once_after = None
    opts.mute_after_login = False
    opts.mute_during_stor = False
    opts.slow_read = 0
    opts.slow_until = ""
    opts.reply_code = None
    opts.reply_after = 0
    opts.stall_once_after = None
    opts.ignore_stor_once = False
    opts.wrong_size = 0
    opts.refuse_rename = False
    opts.truncate_after_rename = False
    opts.greet_with = 0
    opts.reply_to_stor = 0
    opts.mute_quit = False
    opts.no_epsv = False
    opts.hold_until = ""
    opts.checksums = list(ALL_CHECKSUMS)
    opts.lie_hash = False
    opts.lie_hash_once = False
    opts.crc_format = ""
    opts.corrupt_stored = None
    opts.refuse_retr = False
    opts.refuse_active = False
    opts.refuse_passive = False
    for fault in opts.fault:
        set_fault(opts, fault, parser)
    return opts


def set_fault(opts, fault, parser):
    if fault.startswith("drop-after:"):
        opts.drop_after = int(fault.split(":", 1)[1])
    elif fault == "mute-after-login":
        opts.mute_after_login = True
    elif fault == "mute-during-stor":
        opts.mute_during_stor = True
    elif fault.startswith("slow-read-until:"):
        opts.slow_until = fault.split(":", 1)[1]
    elif fault.startswith("slow-read:"):
        opts.slow_read = int(fault.split(":", 1)[1])
    elif fault.startswith("reply-during-stor:"):
        _, code, after = fault.split(":")
        opts.reply_code = int(code)
        opts.reply_after = int(after)
    elif fault.startswith("drop-once-after:"):
        opts.drop_once_after = int(fault.split(":", 1)[1])
    elif fault.startswith("stall-once-after:"):
        opts.stall_once_after = int(fault.split(":", 1)[1])
    elif fault == "ignore-stor-once":
        opts.ignore_stor_once = True
    elif fault == "wrong-size":
        opts.wrong_size = 1
    elif fault.startswith("wrong-size:"):
        opts.wrong_size = int(fault.split(":", 1)[1])
    elif fault == "refuse-rename":
        opts.refuse_rename = True
    elif fault.startswith("greet-with:"):
        opts.greet_with = int(fault.split(":", 1)[1])
    elif fault.startswith("reply-to-stor:"):
        opts.reply_to_stor = int(fault.split(":", 1)[1])
    elif fault == "mute-quit":
        opts.mute_quit = True
    elif fault == "truncate-after-rename":
        opts.truncate_after_rename = True
    elif fault == "no-epsv":
        opts.no_epsv = True
    elif fault.startswith("hold-stor-until:"):
        opts.hold_until = fault.split(":", 1)[1]
    elif fault.startswith("checksums:"):
        listed = fault.split(":", 1)[1]
        opts.checksums = [] if listed == "none" else listed.upper().split(",")
    elif fault == "lie-hash":
        opts.lie_hash = True
    elif fault == "lie-hash-once":
        opts.lie_hash_once = True
    elif fault.startswith("crc-format:"):
        opts.crc_format = fault.split(":", 1)[1]
    elif fault.startswith("corrupt-stored:"):
        opts.corrupt_stored = int(fault.split(":", 1)[1])
    elif fault == "refuse-retr":
        opts.refuse_retr = True
    elif fault == "refuse-active":
        opts.refuse_active = True
    elif fault == "refuse-passive":
        opts.refuse_passive = True
    elif fault:
        parser.error("unknown fault: " + fault)


def main(argv):
    global OPTIONS, LOG
    OPTIONS = parse_args(argv)
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    if OPTIONS.log:
        LOG = open(OPTIONS.log, "a", encoding="utf-8")

    authorizer = DummyAuthorizer()
    authorizer.add_user(OPTIONS.user, OPTIONS.password, OPTIONS.root, perm="elradfmwMT")
    if OPTIONS.readonly_user:
        name, _, password = OPTIONS.readonly_user.partition(":")
        authorizer.add_user(name, password, OPTIONS.root, perm="elr")

    handler = Handler
    if OPTIONS.tls:
        if TLS_FTPHandler is None:
            raise SystemExit("--tls needs pyOpenSSL (Debian package python3-openssl)")
        try:
            import cryptography  # noqa: F401
        except ImportError:
            raise SystemExit("--tls needs Debian package python3-cryptography")
        if not OPTIONS.cert_dir:
            raise SystemExit("--tls needs --cert-dir")
        _, handler = make_tls_classes()
        handler.certfile, handler.keyfile = make_certificates(OPTIONS.certificate,
                                                              OPTIONS.cert_dir)

    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    handler.timeout = 600
    if OPTIONS.passive_ports:
        first, _, last = OPTIONS.passive_ports.partition("-")
        handler.passive_ports = list(range(int(first), int(last or first) + 1))
    # A refused login is answered at once (pyftpdlib waits 3 s by default), so tests of
    # short reply limits see the refusal, not a timeout.
    handler.auth_failed_timeout = 0
    server = FTPServer((OPTIONS.host, OPTIONS.port), handler)
    port = server.socket.getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
