#!/usr/bin/python3
"""A 1C agent for the demo: connects to "/ws-apps", says hello with its key, accepts each
request the server hands it and answers it with a "dataMain", as a real agent would after its
call to 1C.

    python3 demo/ws_apps_agent.py [AGENT_KEY]

The key defaults to "demo-agent-key" (demo/720_exchange.sql). Run the exchange at once with
`select pg_notify('notification_exchange_external', '');` in psql.
"""
import asyncio
import json
import os
import sys

import websockets

SERVER = os.environ.get("TARVIK_SERVER", "127.0.0.1:3001")  # host:port


async def main(key):
    async with websockets.connect(f"ws://{SERVER}/ws-apps") as ws:
        await ws.send(json.dumps({"cmd": "hello", "key": key}))
        async for text in ws:
            print("<", text, flush=True)
            message = json.loads(text)
            if message.get("cmd") != "request":
                continue
            params = message.get("params", {})
            id_seq = params.get("id_seq", "")
            await ws.send(json.dumps({"cmd": "accept", "params": {"id_seq": id_seq}}))
            answer = {
                "cmd": "response",
                "params": {"id_seq": id_seq, "Ref_Key": "00000000-0000-0000-0000-000000000001"},
                "dataMain": dict(message.get("dataMain") or {}, Ref_Key="00000000-0000-0000-0000-000000000001"),
                "lastQuery": {"url": params.get("url", "")},
                "lastQueryMethod": message.get("correctMethod", "POST"),
                "url": params.get("url", ""),
            }
            await ws.send(json.dumps(answer, ensure_ascii=False))
            print(">", "answered", id_seq, flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "demo-agent-key"))
