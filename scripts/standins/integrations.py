"""The outside services of the demo integrations, for make run (stdlib only, 127.0.0.1):
a 1C OData service (GET /odata/Catalog_Номенклатура answers an object, GET /odata/error an
"odata.error" answer) and a counterparty lookup in the DaData form (POST /suggest: INN
7707083893 has one hit, 7736207543 two, anything else none).

Usage: integrations.py PORT READY_FILE"""
import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def party(kind, inn, ogrn, short, full, head):
    return {
        "value": short,
        "unrestricted_value": full,
        "data": {
            "type": kind,
            "inn": inn,
            "kpp": "773601001" if kind == "LEGAL" else None,
            "ogrn": ogrn,
            "okpo": "00032537",
            "okved": "64.19",
            "name": {"short_with_opf": short, "full_with_opf": full},
            "address": {"unrestricted_value": "117997, г Москва, ул Вавилова, д 19"},
            "management": {"name": head, "post": "Президент"},
            "fio": {"surname": "Иванов", "name": "Иван", "patronymic": "Иванович"} if kind == "INDIVIDUAL" else None,
        },
    }


HITS = {
    "7707083893": [party("LEGAL", "7707083893", "1027700132195", "ПАО Сбербанк", "ПАО \"Сбербанк России\"", "Греф Г.О.")],
    "7736207543": [
        party("LEGAL", "7736207543", "1027700229193", "ООО \"Яндекс\"", "Общество \"Яндекс\"", "Савиновский А.Н."),
        party("INDIVIDUAL", "773600000001", "304773600000001", "ИП Иванов И.И.", "ИП Иванов Иван Иванович", ""),
    ],
}


class Handler(BaseHTTPRequestHandler):
    def answer(self, status, body):
        data = json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        # The request line arrives as Latin-1: a UTF-8 path sent unencoded is decoded back.
        raw = self.path.encode("latin-1").decode("utf-8", errors="replace")
        path = urllib.parse.unquote(urllib.parse.urlsplit(raw).path)
        if path == "/odata/Catalog_Номенклатура":
            self.answer(200, {"Ref_Key": "5b1c0000-0000-4000-8000-000000000001", "Description": "Болт М8", "Code": "000000001"})
        elif path == "/odata/error":
            self.answer(400, {"odata.error": {"code": "-1", "message": {"lang": "ru", "value": "Нет такого объекта"}}})
        else:
            self.answer(404, {"odata.error": {"code": "404", "message": {"lang": "ru", "value": "Не найдено"}}})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            query = json.loads(self.rfile.read(length) or b"{}").get("query", "")
        except ValueError:
            query = ""
        self.answer(200, {"suggestions": HITS.get(query, [])})

    def log_message(self, fmt, *args):
        sys.stderr.write("integrations: " + fmt % args + "\n")


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
open(sys.argv[2], "w").close()
server.serve_forever()
