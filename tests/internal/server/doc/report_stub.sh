#!/bin/sh
# A stand-in for the external report program, steered by the environment it inherits from the
# server:
#   REPORT_STUB_LOG      a directory: each run writes its arguments there, NUL-separated, as <pid>.args
#   REPORT_STUB_MODE     write (the default): write the output file (argument 3) and exit 0;
#                        none: exit 0 without output; fail: exit 1; sleep: sleep, then write
#   REPORT_STUB_CONTENT  what is written ("report" by default); REPORT_STUB_PID=1 appends the pid
#   REPORT_STUB_SLEEP    seconds the sleep mode sleeps (30 by default)
set -eu
if [ -n "${REPORT_STUB_LOG:-}" ]; then
  printf '%s\0' "$0" "$@" >"$REPORT_STUB_LOG/$$.args.part"
  mv "$REPORT_STUB_LOG/$$.args.part" "$REPORT_STUB_LOG/$$.args"
fi
case "${REPORT_STUB_MODE:-write}" in
  none) exit 0 ;;
  fail)
    echo "report stub: failing as asked" >&2
    exit 1
    ;;
  sleep) sleep "${REPORT_STUB_SLEEP:-30}" ;;
esac
content=${REPORT_STUB_CONTENT:-report}
if [ "${REPORT_STUB_PID:-0}" = 1 ]; then content="$content $$"; fi
printf '%s' "$content" >"$3"
