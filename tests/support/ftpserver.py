#!/usr/bin/python3
"""Loopback FTP server for Nebulift's tests, demo and benchmarks (pyftpdlib).

Usage:
    ftpserver.py --root DIR --user U --password P [--host 127.0.0.1] [--port 0]
                 [--readonly-user U2:P2] [--log FILE]
                 [--fault drop-after:N | mute-after-login | mute-during-stor |
                          slow-read:RATE | reply-during-stor:CODE:N |
                          stall-once-after:N | wrong-size | refuse-rename]

Once listening it prints one line "PORT <n>" on stdout (the port actually bound, so
--port 0 picks a free one) and serves until it is killed. Both passive and active
(PORT/EPRT) data connections work on loopback.

--user/--password   full rights in --root (list, read, write, create folders, delete)
--readonly-user     a second account that may list and read but not store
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
                    reply-during-stor:CODE:N
                                      after N bytes of a STOR the server sends the reply
                                      CODE with its usual text. 421 then ends the session
                                      as a hung server would: nothing more is read or
                                      answered, both connections stay open. Any
                                      other code drops the data connection (a server out
                                      of space) and keeps the session.
                    stall-once-after:N
                                      the first STOR or APPE stops reading after N bytes
                                      and its session answers nothing more; later
                                      sessions work normally
                    wrong-size        SIZE answers one byte more than the file has
                    refuse-rename     RNTO is refused (550)
"""

import argparse
import logging
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import FilesystemError
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler, PassiveDTP, _strerror
from pyftpdlib.servers import FTPServer

OPTIONS = None
LOG = None


def log_event(text):
    if LOG is not None:
        LOG.write(text + "\n")
        LOG.flush()


def hard_close(channel):
    """Closes a channel with a TCP reset, as a crashing server or a broken line would."""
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


class SmallWindow:
    """For slow-read: a small receive buffer from the first byte on (set before the
    connection exists, so the window is small from the start), so that the client's bytes
    wait on our reading and not in our buffers."""

    def create_socket(self, family=socket.AF_INET, type=socket.SOCK_STREAM):
        super().create_socket(family, type)
        if OPTIONS.slow_read:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)


class SmallWindowPassiveDTP(SmallWindow, PassiveDTP):
    pass


class SmallWindowActiveDTP(SmallWindow, ActiveDTP):
    pass


class FaultyDTPHandler(DTPHandler):
    def __init__(self, sock, cmd_channel):
        DTPHandler.__init__(self, sock, cmd_channel)
        self.stopped = False
        if OPTIONS.slow_read:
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
        if OPTIONS.slow_read:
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
        if OPTIONS.drop_after is not None and self.tot_bytes_received >= OPTIONS.drop_after:
            log_event("DROP after %d bytes" % self.tot_bytes_received)
            cmd = self.cmd_channel
            hard_close(self)
            hard_close(cmd)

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
    stalled_once = False
    dtp_handler = FaultyDTPHandler
    passive_dtp = SmallWindowPassiveDTP
    active_dtp = SmallWindowActiveDTP
    muted = False

    def on_connect(self):
        log_event("CONNECT")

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
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_SIZE(self, path):
        if not OPTIONS.wrong_size:
            return FTPHandler.ftp_SIZE(self, path)
        try:
            size = self.run_as_current_user(self.fs.getsize, path)
        except (OSError, FilesystemError) as err:
            self.respond("550 %s." % _strerror(err))
            return None
        self.respond("213 %s" % (size + 1))
        return path

    def ftp_RNTO(self, path):
        if OPTIONS.refuse_rename:
            self.respond("550 Renaming is not allowed here.")
            return None
        return FTPHandler.ftp_RNTO(self, path)

    def respond(self, resp, logfun=logging.debug):
        if self.muted:
            return
        FTPHandler.respond(self, resp, logfun)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Loopback FTP server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--readonly-user", default="")
    parser.add_argument("--log", default="")
    parser.add_argument("--fault", default="")
    opts = parser.parse_args(argv)
    opts.drop_after = None
    opts.mute_after_login = False
    opts.mute_during_stor = False
    opts.slow_read = 0
    opts.reply_code = None
    opts.reply_after = 0
    opts.stall_once_after = None
    opts.wrong_size = False
    opts.refuse_rename = False
    if opts.fault.startswith("drop-after:"):
        opts.drop_after = int(opts.fault.split(":", 1)[1])
    elif opts.fault == "mute-after-login":
        opts.mute_after_login = True
    elif opts.fault == "mute-during-stor":
        opts.mute_during_stor = True
    elif opts.fault.startswith("slow-read:"):
        opts.slow_read = int(opts.fault.split(":", 1)[1])
    elif opts.fault.startswith("reply-during-stor:"):
        _, code, after = opts.fault.split(":")
        opts.reply_code = int(code)
        opts.reply_after = int(after)
    elif opts.fault.startswith("stall-once-after:"):
        opts.stall_once_after = int(opts.fault.split(":", 1)[1])
    elif opts.fault == "wrong-size":
        opts.wrong_size = True
    elif opts.fault == "refuse-rename":
        opts.refuse_rename = True
    elif opts.fault:
        parser.error("unknown fault: " + opts.fault)
    return opts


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

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    Handler.timeout = 600
    # A refused login is answered at once (pyftpdlib waits 3 s by default), so tests of
    # short reply limits see the refusal, not a timeout.
    Handler.auth_failed_timeout = 0
    server = FTPServer((OPTIONS.host, OPTIONS.port), Handler)
    port = server.socket.getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
