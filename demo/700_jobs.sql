-- Background jobs of the demo database: a stored function that counts the minutes, run every
-- minute and once (a one-time row long due), and the nightly housekeeping.
create table demo_ticks (
  id bigserial primary key,
  at timestamptz not null default now()
);

create or replace function public.demo_tick() returns void
  language sql as $$ insert into demo_ticks default values $$;

insert into jobs (name, payload, cron) values ('ExecStoredProc', '{"funcName":"demo_tick"}', '* * * * *');
insert into jobs (name, payload, run_at) values ('ExecStoredProc', '{"funcName":"demo_tick"}', '2000-01-01 00:00:00');
insert into jobs (name, cron) values ('DeleteExpiredTokens', '0 3 * * *'), ('CleanFS', '30 3 * * *');
