#!/usr/bin/python3
"""Loopback FTP server for Nebulift's tests, demo and benchmarks (pyftpdlib).

Usage:
    ftpserver.py --root DIR --user U --password P [--host 127.0.0.1] [--port 0]
                 [--readonly-user U2:P2] [--log FILE]
                 [--fault drop-after:N | mute-after-login | mute-during-stor]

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
"""

import argparse
import logging
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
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


class FaultyDTPHandler(DTPHandler):
    def handle_read(self):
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

    def readable(self):
        if OPTIONS.mute_during_stor and self.cmd_channel.muted:
            return False
        return DTPHandler.readable(self)


class Handler(FTPHandler):
    dtp_handler = FaultyDTPHandler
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
    if opts.fault.startswith("drop-after:"):
        opts.drop_after = int(opts.fault.split(":", 1)[1])
    elif opts.fault == "mute-after-login":
        opts.mute_after_login = True
    elif opts.fault == "mute-during-stor":
        opts.mute_during_stor = True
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
