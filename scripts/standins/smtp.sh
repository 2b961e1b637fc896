# SMTP servers for the mail tests: smtp_server.py (python3-aiosmtpd) on 127.0.0.1 with a
# throwaway certificate authority under $work/smtp, mails saved in $work/smtp/mail.
# Sourced by scripts/test.sh: appends its pid to pids and exports TARVIK_TEST_SMTP_*.
smtp_dir="$work/smtp"
bash "$root/scripts/make-test-ca.sh" "$smtp_dir/certs"
/usr/bin/python3 "$root/scripts/standins/smtp_server.py" --certs "$smtp_dir/certs" --mail-dir "$smtp_dir/mail" \
  --ready "$smtp_dir/ready" tls:0 starttls:0 plain:0 noauth:0 othername:0 >"$work/smtp.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [[ -f "$smtp_dir/ready" ]] && break
  sleep 0.1
done
if [[ ! -f "$smtp_dir/ready" ]]; then
  echo "smtp stand-in did not start" >&2
  cat "$work/smtp.log" >&2
  exit 1
fi
while read -r smtp_name smtp_port; do
  export "TARVIK_TEST_SMTP_${smtp_name^^}_PORT=$smtp_port"
done <"$smtp_dir/ready"
export TARVIK_TEST_SMTP_CA="$smtp_dir/certs/ca.pem"
export TARVIK_TEST_SMTP_MAIL_DIR="$smtp_dir/mail"
export TARVIK_TEST_SMTP_USER=mailer
export TARVIK_TEST_SMTP_PASSWORD=secret
unset smtp_dir smtp_name smtp_port
