#!/usr/bin/python3
"""Prints every message the server sends one web-client session of "/ws-users".

    python3 demo/ws_users_watch.py [ACCESS_TOKEN]

Without a token it logs in as the demo user (login "demo", password "demo") first. Then try
`select demo_task_notice('demo');` in psql, or save the do-not-disturb mode:

    curl -s http://127.0.0.1:3001/api/v2/user/mode-dnd -H "Authorization: Bearer $TOKEN" \
      -H 'Content-Type: application/json' -d '{"system":"2026-03-01T18:00:00Z"}'
"""
import asyncio
import os
import hashlib
import json
import sys
import urllib.request

import websockets

SERVER = os.environ.get("TARVIK_SERVER", "127.0.0.1:3001")  # host:port


def demo_token():
    body = json.dumps({"login": "demo", "hash": hashlib.sha256(b"demo").hexdigest()}).encode()
    request = urllib.request.Request(f"http://{SERVER}/api/v2/auth/login", body,
                                     {"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as answer:
        token = json.load(answer)["result"]["accessToken"]
    print("access token:", token, flush=True)
    return token


async def watch(token):
    async with websockets.connect(f"ws://{SERVER}/ws-users") as ws:
        await ws.send(json.dumps({"cmd": "login", "data": token}))
        async for message in ws:
            print(message, flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(watch(sys.argv[1] if len(sys.argv) > 1 else demo_token()))
    except KeyboardInterrupt:
        pass
