#!/usr/bin/python3
"""Two tarvik-server processes over one PostgreSQL, as behind a proxy: the notices meant for a
user's or a database's web-client sessions reach the sessions of both servers, once each; the
presence of an agent of "/ws-apps" is seen from the whole database and ends with its websocket
or its server (SIGKILL included) within a second.

Usage: two_servers_test.py SERVER_BINARY SOURCE_ROOT   (TARVIK_TEST_PG names the test server,
TARVIK_TEST_TEMPLATE the fixture database)
"""
import asyncio
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets

SERVER, ROOT = sys.argv[1], sys.argv[2]
PG = os.environ["TARVIK_TEST_PG"]
TEMPLATE = os.environ.get("TARVIK_TEST_TEMPLATE", "tarvik_fixture")
PSQL = [os.environ.get("PGBIN", "/usr/lib/postgresql/15/bin") + "/psql", "-X", "-q", "-tA", "-v", "ON_ERROR_STOP=1"]
SUFFIX = str(os.getpid())
DATABASES = {"main": "relay_main_" + SUFFIX, "other": "relay_other_" + SUFFIX}
PASSHASH = hashlib.sha256(b"demo").hexdigest()
AGENT_KEY = "agent-k-" + SUFFIX
# The exchange object holding the agent's key: its status parameter tells whether K is connected.
EXCHANGE_OBJECT = "5a0e0000-0000-4000-8000-00000000e072"
PRESENCE_SPACE = 0x74616761


def psql(database, sql):
    out = subprocess.run(PSQL + [f"{PG} dbname={database}", "-c", sql], check=True, capture_output=True, text=True)
    return out.stdout.strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def presence_sql(key):
    """The statement the server asks: true while some server holds the agent's presence."""
    h = 2166136261
    for b in key.encode():
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    use = h - (1 << 32) if h >= 1 << 31 else h
    args = f"{PRESENCE_SPACE}, {use}"
    return f"select (case when pg_try_advisory_lock({args}) then not pg_advisory_unlock({args}) else true end)::text"


def connected(key):
    return psql(DATABASES["main"], presence_sql(key)) == "true"


def until(predicate, bound):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class Server:
    def __init__(self, name, work):
        self.name, self.port = name, free_port()
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        databases = [{"id": tenant, "host": "127.0.0.1", "port": int(PG.split("port=")[1].split()[0]),
                      "user": "postgres", "password": "encrypted:", "base": base, "timeZone": "Europe/Moscow",
                      "maxConns": 4}
                     for tenant, base in DATABASES.items()]
        config = {
            "database": "main", "multiTenants": True, "databases": databases,
            "http": {"address": f"127.0.0.1:{self.port}"},
            "jwt": {"privateKey": os.path.join(work, "jwt.key"), "publicKey": os.path.join(work, "jwt.pub")},
            "log": {"enabled": False, "level": "error"},
            "disabledScheduler": True,
            "paths": {"geoDB": os.path.join(work, "GeoDB.sqlite"), "tempDir": os.path.join(self.dir, "temp"),
                      "uploadsDir": os.path.join(self.dir, "uploads")},
        }
        with open(os.path.join(self.dir, "server.json"), "w") as f:
            json.dump(config, f)
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        env = dict(os.environ, TARVIK_LOG_LEVEL="error")
        self.proc = subprocess.Popen([SERVER, "--config", os.path.join(self.dir, "server.json"), "--data-dir", self.dir,
                                      "run"], stdout=self.log, stderr=subprocess.STDOUT, env=env)
        if not until(self.healthy, 20):
            raise AssertionError(f"{name} does not answer /health")

    def healthy(self):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{self.port}/health", timeout=1)
            return True
        except OSError:
            return False

    def post(self, tenant, path, body, token=None):
        headers = {"Content-Type": "application/json", "Host": f"{tenant}.test"}
        if token:
            headers["Authorization"] = "Bearer " + token
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/api/v2{path}", json.dumps(body).encode(),
                                         headers)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)

    def login(self, tenant):
        return self.post(tenant, "/auth/login", {"login": "demo", "hash": PASSHASH})["result"]["accessToken"]

    async def socket(self, tenant, path):
        sock = socket.create_connection(("127.0.0.1", self.port))
        return await websockets.connect(f"ws://{tenant}.test:{self.port}{path}", sock=sock, max_size=None)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


async def users_session(server, tenant, token):
    ws = await server.socket(tenant, "/ws-users")
    await ws.send(json.dumps({"cmd": "login", "data": token}))
    reply = json.loads(await asyncio.wait_for(ws.recv(), 5))
    assert reply == {"cmd": "response.login", "data": "success"}, reply
    return ws


async def drain(ws, seconds):
    """Every message the session receives within the time."""
    got = []
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        try:
            got.append(json.loads(await asyncio.wait_for(ws.recv(), left)))
        except asyncio.TimeoutError:
            break
    return got


def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok:", message, flush=True)


async def notices(a, b):
    main_token, other_token = a.login("main"), a.login("other")
    sessions = {
        "main@A": await users_session(a, "main", main_token),
        "main@B": await users_session(b, "main", main_token),
        "other@A": await users_session(a, "other", other_token),
        "other@B": await users_session(b, "other", other_token),
    }

    async def everyone():
        return dict(zip(sessions, await asyncio.gather(*(drain(ws, 1.5) for ws in sessions.values()))))

    # Do-not-disturb saved through A: the user's sessions on A and B, once each.
    mode = {"system": "2030-01-01T10:00:00Z", "messenger": ""}
    answer = a.post("main", "/user/mode-dnd", mode, main_token)
    check(answer["code"] == 1000, f"do-not-disturb saved through A: {answer}")
    got = await everyone()
    want = [{"cmd": "notify.update_mode_dnd", "data": mode}]
    check(got["main@A"] == want and got["main@B"] == want, f"each session of the user gets the notice once: {got}")
    check(got["other@A"] == [] and got["other@B"] == [], "sessions of the other database get none")

    # Maintenance set through B: the database's sessions on A and B; none of the other database.
    answer = b.post("main", "/adm/set-maintenance-mode", {"msg": "Обновление"}, main_token)
    check(answer["code"] == 1000, f"maintenance set through B: {answer}")
    got = await everyone()
    for name in ("main@A", "main@B"):
        check(len(got[name]) == 1 and got[name][0]["cmd"] == "maintenance" and got[name][0]["data"]["running"] is True
              and got[name][0]["data"]["msg"] == "Обновление", f"{name} gets the maintenance notice once: {got[name]}")
    check(got["other@A"] == [] and got["other@B"] == [], "sessions of the other database get no maintenance notice")
    answer = a.post("main", "/adm/drop-maintenance-mode", {}, main_token)
    got = await everyone()
    check(all(len(got[n]) == 1 and got[n][0]["data"]["running"] is False for n in ("main@A", "main@B")),
          f"the end of maintenance set through A reaches both servers: {got}")

    # A notice of 20 kB, through B: in parts between the servers, whole at the sessions.
    mode = {"system": "Не беспокоить " * 700, "messenger": "ё" * 1500}
    answer = b.post("main", "/user/mode-dnd", mode, main_token)
    check(answer["code"] == 1000, "a do-not-disturb value of 20 kB saved through B")
    got = await everyone()
    size = len(json.dumps(mode, ensure_ascii=False).encode())
    check(20000 < size < 25000, f"the notice is {size} bytes")
    want = [{"cmd": "notify.update_mode_dnd", "data": mode}]
    check(got["main@A"] == want and got["main@B"] == want, "the 20 kB notice arrives whole, once, on both servers")
    for ws in sessions.values():
        await ws.close()


async def agent_hello(server):
    ws = await server.socket("main", "/ws-apps")
    await ws.send(json.dumps({"cmd": "hello", "key": AGENT_KEY}))
    reply = json.loads(await asyncio.wait_for(ws.recv(), 5))
    assert reply.get("cmd") == "welcome", reply
    return ws


def agent_status(server, token):
    """The exchange object's agent status as the server answers its save."""
    path = f"/documents/{EXCHANGE_OBJECT}/params/20004535/save-param"
    answer = server.post("main", path, {"id_obj": EXCHANGE_OBJECT, "id_param": "20004535", "value": ""}, token)
    return answer.get("result", {}).get(EXCHANGE_OBJECT, {}).get("params", {}).get("20004538", {}).get("value", answer)


async def presence(a, b):
    check(not connected(AGENT_KEY), "no agent connected at first")
    token_a, token_b = a.login("main"), b.login("main")
    check(agent_status(a, token_a) == "Отключен", "no agent: the status through A reads Отключен")
    ws = await agent_hello(b)
    check(until(lambda: connected(AGENT_KEY), 1), "agent K connected to B is seen connected from the database")
    check(agent_status(a, token_a) == "Подключен", "K on B: the status through A reads Подключен")
    await ws.close()
    check(until(lambda: not connected(AGENT_KEY), 1), "agent K seen disconnected within a second of leaving B")
    check(agent_status(a, token_a) == "Отключен" and agent_status(b, token_b) == "Отключен",
          "K gone: through A and B the status reads Отключен")

    ws = await agent_hello(a)
    check(until(lambda: connected(AGENT_KEY), 1), "agent K connected to A")
    a.stop(signal.SIGKILL)
    killed = time.monotonic()
    check(until(lambda: not connected(AGENT_KEY), 1),
          f"A killed while holding K: K not connected after {time.monotonic() - killed:.2f} s")
    ws.transport.abort()


def main():
    work = tempfile.mkdtemp(prefix="tarvik-two-servers.")
    servers = []
    try:
        for tenant, base in DATABASES.items():
            psql("postgres", f'drop database if exists "{base}"')
            psql("postgres", f'create database "{base}" template "{TEMPLATE}"')
            psql(base, f"select test_make_employee('Демо', 'demo', '{PASSHASH}', true, null)")
        psql(DATABASES["main"], f"insert into object (id_obj, id_cls, act) values ('{EXCHANGE_OBJECT}', 501, 1)")
        psql(DATABASES["main"], f"insert into op_vl (id_obj, id_prmt, vl) values ('{EXCHANGE_OBJECT}', 20003497, '{AGENT_KEY}')")
        subprocess.run(["bash", os.path.join(ROOT, "scripts/make-geodb.sh"), os.path.join(work, "GeoDB.sqlite")],
                       check=True, capture_output=True)
        servers.append(Server("A", work))  # makes the shared key pair
        servers.append(Server("B", work))
        asyncio.run(notices(*servers))
        asyncio.run(presence(*servers))
        print("PASS")
    except BaseException:
        for s in servers:
            s.log.flush()
            with open(os.path.join(s.dir, "server.log")) as f:
                print(f"--- {s.name} log ---\n" + f.read()[-3000:])
        raise
    finally:
        for s in servers:
            s.stop()
        for base in DATABASES.values():
            subprocess.run(PSQL + [f"{PG} dbname=postgres", "-c", f'drop database if exists "{base}" with (force)'],
                           capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
