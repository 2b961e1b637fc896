#!/usr/bin/python3
"""SMTP stand-in (aiosmtpd) for the tests and for make run, on 127.0.0.1 only.

Listeners, each named on the command line as NAME:PORT (port 0: any free port):
  tls        TLS from the first byte, AUTH PLAIN/LOGIN
  starttls   STARTTLS required before MAIL, AUTH only after STARTTLS
  plain      no STARTTLS offered (a client must refuse it); AUTH attempts are recorded
  noauth     TLS from the first byte, no AUTH offered
  othername  TLS from the first byte with a certificate for other.test only
The one account is mailer / secret. A recipient in the domain refused.test is refused with 550.
Every accepted mail is saved in the mail directory as NAME.eml (the bytes received) and
NAME.json (listener, envelope sender and its options, recipients, login), the JSON written last.
Once all listeners are up, "NAME PORT" lines are written to the ready file.
"""
import argparse
import asyncio
import json
import os
import signal
import ssl
import time
import uuid

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER, PASSWORD = b"mailer", b"secret"


class Mailbox:
    def __init__(self, directory, listener):
        self.directory = directory
        self.listener = listener

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().endswith("@refused.test"):
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        name = "%d-%s" % (time.time_ns(), uuid.uuid4().hex)
        raw = envelope.original_content or b""
        with open(os.path.join(self.directory, name + ".eml"), "wb") as f:
            f.write(raw)
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None
        record = {
            "listener": self.listener,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "eml": name + ".eml",
        }
        tmp = os.path.join(self.directory, name + ".json.tmp")
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(self.directory, name + ".json"))
        return "250 OK queued as " + name


def authenticator(directory, listener):
    def check(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(directory, "auth.log"), "a") as f:
            f.write("%s %s\n" % (listener, mechanism))
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return check


def server_context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--certs", required=True, help="directory of make-test-ca.sh")
    p.add_argument("--mail-dir", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("listeners", nargs="+", metavar="NAME:PORT")
    a = p.parse_args()
    os.makedirs(a.mail_dir, exist_ok=True)
    main_ctx = server_context(os.path.join(a.certs, "server.pem"), os.path.join(a.certs, "server.key"))
    other_ctx = server_context(os.path.join(a.certs, "other.pem"), os.path.join(a.certs, "other.key"))
    loop = asyncio.get_running_loop()
    servers, ready = [], []
    for spec in a.listeners:
        name, port = spec.split(":")
        handler = Mailbox(a.mail_dir, name)
        auth = authenticator(a.mail_dir, name)
        common = dict(hostname="mail.test", enable_SMTPUTF8=True)
        if name == "tls":
            factory, tls = (lambda h=handler, au=auth: SMTP(h, authenticator=au, auth_require_tls=False, **common)), main_ctx
        elif name == "starttls":
            factory, tls = (lambda h=handler, au=auth: SMTP(h, authenticator=au, tls_context=main_ctx,
                                                            require_starttls=True, auth_require_tls=True, **common)), None
        elif name == "plain":
            factory, tls = (lambda h=handler, au=auth: SMTP(h, authenticator=au, auth_require_tls=False, **common)), None
        elif name == "noauth":
            factory, tls = (lambda h=handler: SMTP(h, **common)), main_ctx
        elif name == "othername":
            factory, tls = (lambda h=handler: SMTP(h, **common)), other_ctx
        else:
            raise SystemExit("unknown listener " + name)
        srv = await loop.create_server(factory, "127.0.0.1", int(port), ssl=tls)
        servers.append(srv)
        ready.append("%s %d" % (name, srv.sockets[0].getsockname()[1]))
    tmp = a.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(ready) + "\n")
    os.rename(tmp, a.ready)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for srv in servers:
        srv.close()


if __name__ == "__main__":
    asyncio.run(main())
