# S3-compatible object storage for the file-store tests: s3rver (npm, installed by setup.sh into
# .local/npm) on 127.0.0.1 with its data under $work and the bucket "files" made at start.
# It checks SigV4 signatures with its built-in credentials S3RVER / S3RVER.
# Sourced by scripts/test.sh: appends its pid to pids and exports TARVIK_TEST_S3.
s3rver_js="$root/.local/npm/node_modules/s3rver/bin/s3rver.js"
if [[ ! -f "$s3rver_js" ]]; then
  echo "s3 stand-in: $s3rver_js is missing (scripts/setup.sh installs it with npm)" >&2
  exit 1
fi
s3_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/s3"
node "$s3rver_js" -d "$work/s3" -a 127.0.0.1 -p "$s3_port" -s --no-vhost-buckets \
  --configure-bucket files >"$work/s3.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$s3_port/" && break
  sleep 0.1
done
if ! curl -s -o /dev/null "http://127.0.0.1:$s3_port/"; then
  echo "s3 stand-in did not answer on 127.0.0.1:$s3_port" >&2
  cat "$work/s3.log" >&2
  exit 1
fi
export TARVIK_TEST_S3="http://127.0.0.1:$s3_port"
export TARVIK_TEST_S3_BUCKET=files
export TARVIK_TEST_S3_ACCESS_KEY=S3RVER
export TARVIK_TEST_S3_SECRET=S3RVER
unset s3rver_js s3_port
