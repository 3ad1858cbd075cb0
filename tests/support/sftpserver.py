#!/usr/bin/python3
"""Loopback SFTP server for Nebulift's tests and benchmarks (python3-asyncssh).

Usage:
    sftpserver.py --root DIR --user U --password P --host-key FILE
                  [--host 127.0.0.1] [--port 0]
                  [--authorized-keys FILE] [--readonly-user U2:P2] [--log FILE]
                  [--fault mute-after-login | mute-during-write:N | drop-after:N |
                           drop-once-after:N | stall-once-after:N | one-channel]

Once listening it prints one line "PORT <n>" on stdout and serves until it is killed.
The folder --root is the served tree's "/" and the login folder of every account.

--host-key FILE      the server's private host key (OpenSSH format); created as an
                     ed25519 key when missing, its public line beside it in FILE.pub
--extra-host-key F   a second host key, ecdsa-sha2-nistp256, made when missing
--authorized-keys    public key lines (OpenSSH format) accepted for --user
--readonly-user      a second account (password only) that may read but not write
--log FILE           one line per event: "CONNECT", "AUTH <method> <user> ok|refused"
                     (never the password), "OPEN <path> <flags>", "WRITE", "RENAME a b",
                     "POSIX-RENAME a b", "REMOVE p", "STAT p", "CLOSE", "DISCONNECT",
                     "SFTP" for each SFTP channel started, "SESSION refused" for one
                     refused
--fault              mute-after-login   after the login no SFTP request gets an answer
                     mute-during-write:N
                                        writes are answered until N bytes arrived, then
                                        nothing more is answered (the session hangs)
                     drop-after:N       after N bytes written the connection is cut
                     drop-once-after:N  the first connection that writes more than N bytes,
                                        over all its channels, is cut there; later ones work
                     one-channel        a connection gets one session channel: a second
                                        one is refused, as sshd does with MaxSessions 1
                     stall-once-after:N the first session that writes stops answering
                                        after N bytes; later sessions work normally
                     kbdint-only        passwords are asked for by keyboard-interactive
                                        login only, as servers that use PAM do
                     slow-write:RATE    writes are answered at about RATE bytes per
                                        second: slow, but always moving
"""

import argparse
import asyncio
import os
import sys

import asyncssh

OPTIONS = None
LOG = None
STATE = {"stalled": False, "dropped": False}
# Bytes written per connection, over all its channels.
WRITTEN = {}


def log_event(text):
    if LOG is not None:
        LOG.write(text + "\n")
        LOG.flush()


def parse_fault():
    name, _, arg = (OPTIONS.fault or "").partition(":")
    return name, int(arg) if arg else 0


class Server(asyncssh.SSHServer):
    def __init__(self):
        self._conn = None
        self._sessions = 0

    def connection_made(self, conn):
        self._conn = conn
        log_event("CONNECT")

    def connection_lost(self, exc):
        log_event("DISCONNECT")

    # Only asked when no sftp_factory is given to the server (the one-channel fault).
    def session_requested(self):
        self._sessions += 1
        if self._sessions > 1:
            log_event("SESSION refused")
            return False
        return asyncssh.stream.SSHServerStreamSession(None, Files, 3)

    def begin_auth(self, username):
        log_event("BEGIN-AUTH " + username)
        return True

    def password_auth_supported(self):
        return parse_fault()[0] != "kbdint-only"

    def kbdint_auth_supported(self):
        return parse_fault()[0] == "kbdint-only"

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        ok = len(responses) == 1 and username == OPTIONS.user and \
            responses[0] == OPTIONS.password
        log_event("AUTH keyboard-interactive %s %s" % (username, "ok" if ok else "refused"))
        if ok:
            self._conn.set_extra_info(nebulift_user=username)
        return ok

    def validate_password(self, username, password):
        ok = (username == OPTIONS.user and password == OPTIONS.password) or (
            OPTIONS.readonly_user is not None
            and username == OPTIONS.readonly_user[0]
            and password == OPTIONS.readonly_user[1])
        log_event("AUTH password %s %s" % (username, "ok" if ok else "refused"))
        if ok:
            self._conn.set_extra_info(nebulift_user=username)
        return ok

    def public_key_auth_supported(self):
        return bool(OPTIONS.authorized_keys)

    def validate_public_key(self, username, key):
        ok = False
        if username == OPTIONS.user and OPTIONS.authorized_keys:
            allowed = asyncssh.read_public_key_list(OPTIONS.authorized_keys)
            ok = any(key.public_data == k.public_data for k in allowed)
        log_event("AUTH publickey %s %s" % (username, "ok" if ok else "refused"))
        if ok:
            self._conn.set_extra_info(nebulift_user=username)
        return ok


async def hang():
    await asyncio.sleep(3600)


class Files(asyncssh.SFTPServer):
    def __init__(self, chan):
        super().__init__(chan, chroot=OPTIONS.root)
        self._conn = chan.get_connection()
        self._user = self._conn.get_extra_info("nebulift_user")
        self._written = 0
        self._mute = False
        log_event("SFTP")

    async def _gate(self):
        if self._mute or parse_fault()[0] == "mute-after-login":
            await hang()

    def _read_only(self):
        return OPTIONS.readonly_user is not None and self._user == OPTIONS.readonly_user[0]

    async def realpath(self, path):
        await self._gate()
        return super().realpath(path)

    async def stat(self, path):
        await self._gate()
        log_event("STAT " + path.decode())
        return super().stat(path)

    async def lstat(self, path):
        await self._gate()
        return super().lstat(path)

    async def open(self, path, pflags, attrs):
        await self._gate()
        log_event("OPEN %s %d" % (path.decode(), pflags))
        if self._read_only() and pflags & (asyncssh.FXF_WRITE | asyncssh.FXF_APPEND):
            raise asyncssh.SFTPPermissionDenied("read-only account")
        return super().open(path, pflags, attrs)

    async def write(self, file_obj, offset, data):
        await self._gate()
        name, limit = parse_fault()
        if name == "stall-once-after" and not STATE["stalled"] and \
                self._written + len(data) > limit:
            STATE["stalled"] = True
            self._mute = True
            await hang()
        if name == "mute-during-write" and self._written + len(data) > limit:
            self._mute = True
            await hang()
        if name == "slow-write":
            await asyncio.sleep(len(data) / limit)
        conn_written = WRITTEN.get(id(self._conn), 0)
        if name == "drop-once-after" and not STATE["dropped"] and \
                conn_written + len(data) > limit:
            STATE["dropped"] = True
            self._conn.abort()
            await hang()
        WRITTEN[id(self._conn)] = conn_written + len(data)
        if name == "drop-after" and self._written + len(data) > limit:
            self._conn.abort()
            await hang()
        self._written += len(data)
        return super().write(file_obj, offset, data)

    async def close(self, file_obj):
        await self._gate()
        log_event("CLOSE")
        return super().close(file_obj)

    async def rename(self, oldpath, newpath):
        await self._gate()
        log_event("RENAME %s %s" % (oldpath.decode(), newpath.decode()))
        if self._read_only():
            raise asyncssh.SFTPPermissionDenied("read-only account")
        return super().rename(oldpath, newpath)

    async def posix_rename(self, oldpath, newpath):
        await self._gate()
        log_event("POSIX-RENAME %s %s" % (oldpath.decode(), newpath.decode()))
        if self._read_only():
            raise asyncssh.SFTPPermissionDenied("read-only account")
        return super().posix_rename(oldpath, newpath)

    async def remove(self, path):
        await self._gate()
        log_event("REMOVE " + path.decode())
        if self._read_only():
            raise asyncssh.SFTPPermissionDenied("read-only account")
        return super().remove(path)


def host_key(path, kind="ssh-ed25519"):
    if not os.path.exists(path):
        key = asyncssh.generate_private_key(kind)
        key.write_private_key(path)
        key.write_public_key(path + ".pub")
        os.chmod(path, 0o600)
    return asyncssh.read_private_key(path)


async def main():
    server = await asyncssh.create_server(
        Server, OPTIONS.host, OPTIONS.port,
        server_host_keys=[host_key(OPTIONS.host_key)] + (
            [host_key(OPTIONS.extra_host_key, "ecdsa-sha2-nistp256")]
            if OPTIONS.extra_host_key else []),
        # The one-channel fault hands out sessions itself (Server.session_requested).
        sftp_factory=None if OPTIONS.fault == "one-channel" else Files,
        allow_scp=False,
        # The login must not wait on a reverse lookup of the loopback address.
        login_timeout=60)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    await server.wait_closed()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--extra-host-key")
    parser.add_argument("--authorized-keys")
    parser.add_argument("--readonly-user")
    parser.add_argument("--log")
    parser.add_argument("--fault", default="")
    OPTIONS = parser.parse_args()
    if OPTIONS.readonly_user:
        OPTIONS.readonly_user = OPTIONS.readonly_user.split(":", 1)
    if OPTIONS.log:
        LOG = open(OPTIONS.log, "a", buffering=1)
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
