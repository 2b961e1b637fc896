/*
 * Runs connections against a live PostgreSQL server and checks the text sent, the cells read back,
 * errors, transactions and reuse through the pool. A statement is collected with Add, its values
 * are set with SetParam, and Exec or Query runs it; the cells are then read by row and column,
 * both counted from 1. A failure stays on the connection until the next Add, which is why some
 * tests add an empty text before going on. Db() looks at the same database from outside the tested
 * connection, mostly at dbpg_items and the error journal sys_error, and the expected counts rely
 * on both being empty at the start.
 */
#include <gtest/gtest.h>

#include <thread>

#include "internal/server/dbpg/dbpg.h"
#include "internal/server/dbpg/render.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

using test::Db;
using test::Open;

TEST(ConnPg, ParametersRoundTripAsLiterals) {
  using namespace std::chrono;
  Conn c = Open();
  // Both lists hold something that tells a match from a miss: 9 lies outside the series 1 to 5 and
  // d is not in the text list, so each count must be 2.
  c.Add("select :quote as quote, :backslash as backslash, :cyr as cyr, :dbl::float8 as dbl, :tp::timestamp as tp,"
        " :nul as nul, :json::jsonb ->> 'k' as json, :v as v, :i16::int as i16,"
        " (select count(*) from generate_series(1, 5) g where g in (:ints)) as ints,"
        " (select count(*) from unnest(array['a''b', 'c', 'd']) u where u in (:texts)) as texts");
  c.SetParam("quote", "O'Brien");
  c.SetParam("backslash", "a\\b\\'");
  c.SetParam("cyr", "Ёлка и ёж");
  c.SetParam("dbl", 2.5);
  // 09:30 UTC at an offset of three hours, so the wall-clock time is 12:30.
  c.SetParam("tp", TimePoint{sys_days(2024y / 5 / 1) + 9h + 30min, 3 * 3600});
  c.SetParam("nul", nullptr);
  c.SetParam("json", boost::json::object{{"k", "it's"}});
  // This value looks like a placeholder that also stands later in the statement. Filling the text
  // in repeated passes would replace it inside the literal.
  c.SetParam("v", ":i16 stays");
  c.SetParam("i16", int16_t{-16});
  c.SetParam("ints", IntList{2, 4, 9});
  c.SetParam("texts", TextList{"a'b", "c"});
  ASSERT_TRUE(c.Exec()) << c.Err->Message();
  EXPECT_EQ(c.Vls(1, "quote"), "O'Brien");
  EXPECT_EQ(c.Vls(1, "backslash"), "a\\b\\'");
  EXPECT_EQ(c.Vls(1, "cyr"), "Ёлка и ёж");
  EXPECT_EQ(c.Vls(1, "dbl"), "2.5");
  EXPECT_EQ(c.Vls(1, "tp"), "2024-05-01T12:30:00Z");  // the wall-clock time of its zone, zone dropped
  EXPECT_EQ(c.Vls(1, "nul"), "");
  EXPECT_EQ(c.Vls(1, "json"), "it's");
  EXPECT_EQ(c.Vls(1, "v"), ":i16 stays");
  EXPECT_EQ(c.Vli64(1, "i16"), -16);
  EXPECT_EQ(c.Vli64(1, "ints"), 2);
  EXPECT_EQ(c.Vli64(1, "texts"), 2);
  // What the server sent: literals, each placeholder filled once.
  EXPECT_NE(c.SqlQuery().find("'O''Brien' as quote"), std::string::npos);
  EXPECT_NE(c.SqlQuery().find("':i16 stays' as v, -16::int"), std::string::npos);
  EXPECT_NE(c.SqlQuery().find("in (2,4,9)"), std::string::npos);
  EXPECT_NE(c.SqlQuery().find("in ('a''b','c')"), std::string::npos);
  // After a run the buffer and the parameters are empty.
  EXPECT_TRUE(c.Sql().empty());
  EXPECT_TRUE(c.Param.empty());
}

TEST(ConnPg, NulInTextIsRefusedAndNothingRuns) {
  Conn c = Open();
  c.Add("insert into dbpg_items (name) values (:n)");
  // The explicit length carries the NUL and the b into the value; a plain literal would stop at a
  // and the insert would run.
  c.SetParam("n", std::string("a\0b", 3));
  auto st = c.Exec();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("нулевой байт"), std::string::npos);
  EXPECT_EQ(Db().Scalar("select count(*) from dbpg_items"), "0");
}

// A quoted name with a colon holds no placeholder: a request-named column "a:x" stays that
// column, whatever the value of :x would have put into the text.
TEST(ConnPg, AColonInAQuotedNameIsNoPlaceholder) {
  std::string name;
  ASSERT_TRUE(AppendIdentifier(name, "a:x\\\"y"));
  EXPECT_EQ(name.find(':'), std::string::npos) << name;
  Conn c = Open();
  // The same spelled name both defines the column and reads it, so the 7 comes back only if the
  // two are one column. The where clause holds because x is not empty.
  c.Add("select " + name + " as v from (select 7 as " + name + ") t where :x::text <> ''");
  // The quotes in this value would close the column name if it were ever filled in there.
  c.SetParam("x", "b\" or true or \"c");
  ASSERT_TRUE(c.Query());
  ASSERT_EQ(c.Count, 1);
  EXPECT_EQ(c.Vls(1, 1), "7");
}

TEST(ConnPg, ConnectionSettings) {
  Conn c = Open();
  c.Add("select current_setting('standard_conforming_strings') scs, current_setting('application_name') app,"
        " current_setting('TimeZone') tz");
  ASSERT_TRUE(c.Query());
  // With this setting on, a backslash in a plain literal is an ordinary character, and doubling
  // single quotes is all the escaping such a literal needs.
  EXPECT_EQ(c.Vls(1, "scs"), "on");
  EXPECT_EQ(c.Vls(1, "app"), "Tarvik ERP Server");
  // The expected times in these tests are wall-clock times of this zone and change with it.
  EXPECT_EQ(c.Vls(1, "tz"), "Europe/Moscow");
}

TEST(ConnPg, TimePointsReachTheDatabaseAsTheInstantsTheyAre) {
  using namespace std::chrono;
  Conn c = Open();  // a connection in Europe/Moscow
  const TimePoint utc{sys_days(2024y / 5 / 1) + 9h + 30min + 15s, 0};
  // Midnight UTC has to be written as 04:00 for this date. A fixed offset of three hours would
  // move the instant by one hour.
  const TimePoint old{sys_days(2013y / 1 / 1), 0};  // Moscow was four hours ahead then
  c.Add("select :utc::timestamptz as utc, :utc::timestamp as wall, :old::timestamptz as old,"
        " :wall::timestamp as kept, now() as now");
  c.SetParam("utc", utc);
  c.SetParam("old", old);
  // The last member marks a value without a zone, so its 09:00 is written unchanged instead of
  // being moved to 12:00.
  c.SetParam("wall", TimePoint{sys_days(2024y / 5 / 1) + 9h, 0, true});
  ASSERT_TRUE(c.Query()) << c.Err->Message();
  // Compares instants only, whatever offset the cell came back with. std::get throws if the column
  // is not a time, so each query has to cast or select one.
  auto instant = [&](const char* column) { return std::get<TimePoint>(c.Vl(1, column)->v).utc; };
  EXPECT_EQ(instant("utc"), utc.utc);
  EXPECT_EQ(instant("old"), old.utc);
  EXPECT_EQ(c.Vls(1, "wall"), "2024-05-01T12:30:15Z");  // the connection's wall-clock time
  EXPECT_EQ(c.Vls(1, "kept"), "2024-05-01T09:00:00Z");  // a value without zone as it stands
  EXPECT_NE(c.SqlQuery().find("'2024-05-01 12:30:15'::timestamptz"), std::string::npos) << c.SqlQuery();

  // A timestamptz cell sent back is the same instant (to the second the text form keeps).
  TimePoint now = std::get<TimePoint>(c.Vl(1, "now")->v);
  c.Add("select :now::timestamptz as back");
  c.SetParam("now", now);
  ASSERT_TRUE(c.Query());
  // now() has microseconds and the text form drops them, so both sides are cut to whole seconds.
  EXPECT_EQ(floor<seconds>(instant("back")), floor<seconds>(now.utc));
}

TEST(ConnPg, QueryTypesAgainstTheServer) {
  Conn c = Open();
  // Twenty rows leave fifteen after the offset of 5, enough for the limit of 10 to be what sets
  // the count.
  Db().Exec("insert into dbpg_items (name) select 'n' || g from generate_series(1, 20) g");
  // Whole-word keywords: this select is no update and returns its rows through Exec().
  c.Add("select updated_at from dbpg_items limit 10 offset 5");
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.LastQueryType(), QueryType::Select);
  EXPECT_EQ(c.Count, 10);
  c.Add("select updated_at from dbpg_items limit 10 offset 5");
  ASSERT_TRUE(c.Query());
  EXPECT_EQ(c.Count, 10);

  c.Add("insert into dbpg_items (name) values (:n) returning id");
  c.SetParam("n", "x");
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Count, 1);
  // The twenty rows above used up ids 1 to 20, so this holds only while the id sequence starts
  // afresh for the test.
  EXPECT_EQ(c.Vli64(1, "id"), 21);
  c.Add("update dbpg_items set name = 'y' where id = 21");
  ASSERT_TRUE(c.Exec());
  // Count is the number of rows returned, not of rows changed: the update changes one row but has
  // no returning clause.
  EXPECT_EQ(c.Count, 0);
  EXPECT_EQ(Db().Scalar("select name from dbpg_items where id = 21"), "y");

  c.Add("vacuum dbpg_items");
  auto st = c.Exec();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "тип запроса не определен");
  // Setting a parameter does not clear the error, so the next Exec gives it back.
  c.SetParam("x", 1);
  EXPECT_EQ(c.Exec().error().Message(), "тип запроса не определен");  // sticky, nothing ran
  EXPECT_EQ(c.Sql(), "vacuum dbpg_items");
  EXPECT_EQ(Db().Scalar("select count(*) from sys_error"), "0");  // not journalled
  // Add appends to the buffer, so the empty text leaves the vacuum statement in place for the run
  // below.
  c.Add("");  // clears the error
  EXPECT_TRUE(c.Exec(static_cast<QueryType>(9)));  // a type outside 1..7 runs and reports nothing
  EXPECT_EQ(c.Sql(), "vacuum dbpg_items");
}

TEST(ConnPg, EmptyTextRunAsAQueryFailsWithAText) {
  Conn c = Open();
  // Blanks hold no statement, so the server answers with its empty-query status, and the error
  // carries the libpq name of that status.
  c.Add("  ");
  auto st = c.Query();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "PGRES_EMPTY_QUERY");
}

TEST(ConnPg, FailureSetsErrAndJournalsOutsideTheTransaction) {
  // The message holds the length of the argument and not its text: digest-0123456789 has 17
  // characters, hence "boom 17". This shows that the parameter arrived without putting its value
  // into the journal.
  Db().Exec("create function dbpg_fail(p text) returns int language plpgsql as $$"
            " begin raise exception 'boom %', length(p) using errcode = 'P0001'; end $$");
  Conn c = Open();
  ASSERT_TRUE(c.BeginTrans());
  c.Add("insert into dbpg_items (name) values ('kept?')");
  ASSERT_TRUE(c.Exec());
  c.Add("select dbpg_fail(:secret) as x");
  c.SetParam("secret", "digest-0123456789");
  auto st = c.Exec();
  ASSERT_FALSE(st);
  ASSERT_NE(st.error().Db(), nullptr);
  EXPECT_EQ(st.error().Db()->sqlstate, "P0001");
  EXPECT_EQ(st.error().Message(), "boom 17");
  EXPECT_TRUE(c.Sql().empty());
  EXPECT_TRUE(c.Param.empty());
  // The only held connection is inside the transaction: the record waits for its end.
  EXPECT_TRUE(c.IdError.empty());
  // Ending the transaction lets the waiting record be written. Written earlier on this connection,
  // it would have been undone with the rest.
  ASSERT_TRUE(c.RollbackTrans());
  ASSERT_FALSE(c.IdError.empty());

  auto rows = Db().Query("select id::text, er, body, err_place, stack from sys_error");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], c.IdError);
  EXPECT_EQ(*rows[0][1], "boom 17");
  EXPECT_EQ(*rows[0][2], "select dbpg_fail(:secret) as x");  // names, never values
  // The place is the server's own call context, so it names the function that raised the error and
  // not just the statement.
  EXPECT_NE(rows[0][3]->find("PL/pgSQL function dbpg_fail(text)"), std::string::npos);
  EXPECT_FALSE(rows[0][4]->empty());
  EXPECT_EQ(Db().Scalar("select count(*) from dbpg_items"), "0");

  // Sticky until Add: the error comes back without anything running (no second journal row).
  c.SetParam("x", 1);
  EXPECT_EQ(c.Exec().error().Message(), "boom 17");
  EXPECT_EQ(Db().Scalar("select count(*) from sys_error"), "1");
  c.Add("select 1 as one");
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Vli64(1, "one"), 1);
}

TEST(ConnPg, Transactions) {
  Conn c = Open();
  auto st = c.CommitTrans();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "транзакция не запущена");
  EXPECT_EQ(c.RollbackTrans().error().Message(), "транзакция не запущена");

  c.Add("");  // clears the error
  ASSERT_TRUE(c.BeginTrans());
  c.Add("select current_setting('transaction_isolation') iso");
  ASSERT_TRUE(c.Exec());
  // Transactions run at the strictest isolation level, where PostgreSQL may end one with a
  // serialization failure when others run beside it.
  EXPECT_EQ(c.Vls(1, "iso"), "serializable");
  c.Add("insert into dbpg_items (name) values ('a')");
  ASSERT_TRUE(c.Exec());
  ASSERT_TRUE(c.CommitTrans());
  EXPECT_EQ(Db().Scalar("select count(*) from dbpg_items"), "1");

  // A commit after a failed statement rolls back: reported as the failure it is.
  ASSERT_TRUE(c.BeginTrans());
  c.Add("insert into dbpg_items (name) values ('b')");
  ASSERT_TRUE(c.Exec());
  c.Add("select 1/0 as x");
  ASSERT_FALSE(c.Exec());
  // Clears the error held by the connection, not the state on the server: the transaction there is
  // still aborted, and PostgreSQL answers its commit with a rollback.
  c.Add("");
  auto commit = c.CommitTrans();
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().Message(), "commit unexpectedly resulted in rollback");
  EXPECT_EQ(Db().Scalar("select count(*) from dbpg_items"), "1");
}

TEST(ConnPg, ReleasedInsideATransactionIsNotReused) {
  auto pool = GetPool("main");
  ASSERT_TRUE(pool);
  std::string pid;
  {
    Conn c = Open();
    c.Add("select pg_backend_pid()::text pid");
    ASSERT_TRUE(c.Query());
    pid = c.Vls(1, "pid");
    ASSERT_TRUE(c.BeginTrans());
    c.Add("insert into dbpg_items (name) values ('dirty')");
    ASSERT_TRUE(c.Exec());
  }  // leaves scope inside the transaction
  // The connection was dropped instead of going back to the pool; otherwise the next user would
  // inherit the open transaction and its uncommitted row.
  EXPECT_EQ((*pool)->OpenConnections(), 0);
  Conn d = Open();
  // The last column is null, read as an empty text, as long as the session has no transaction id
  // assigned.
  d.Add("select pg_backend_pid()::text pid, (select count(*) from dbpg_items) n, pg_current_xact_id_if_assigned() x");
  ASSERT_TRUE(d.Query());
  EXPECT_NE(d.Vls(1, "pid"), pid);
  EXPECT_EQ(d.Vli64(1, "n"), 0);
  EXPECT_EQ(d.Vls(1, "x"), "");
}

TEST(ConnPg, IdleConnectionClosedByTheServerIsNotHandedOut) {
  std::string pid;
  {
    Conn c = Open();
    c.Add("select pg_backend_pid()::text pid");
    ASSERT_TRUE(c.Query());
    pid = c.Vls(1, "pid");
  }
  Db().Exec("select pg_terminate_backend($1::int)", {pid});
  // Termination is only a signal, so this waits up to about a second (100 times 10 ms) for the
  // backend to go. Otherwise the old connection might still answer and the pids would match.
  for (int i = 0; i < 100 && Db().Scalar("select count(*) from pg_stat_activity where pid = $1::int", {pid}) != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Lent without a check (it was idle only a moment); its first statement finds the backend
  // gone and runs again on a new connection.
  Conn d = Open();
  d.Add("select pg_backend_pid()::text pid");
  ASSERT_TRUE(d.Query()) << d.Err->Message();
  EXPECT_NE(d.Vls(1, "pid"), pid);
  // The attempt lost with the old backend leaves no journal record, since the statement succeeded
  // in the end.
  EXPECT_EQ(Db().Scalar("select count(*) from sys_error"), "0");
}

TEST(ConnPg, FailureInsideATransactionIsJournalledOnAnotherHeldConnection) {
  // Both connections are held from the start, so one outside the transaction is at hand when the
  // first one fails.
  auto conns = NewConnections({}, "main", 2);
  ASSERT_TRUE(conns);
  Conn& c = (*conns)[0];
  ASSERT_TRUE(c.BeginTrans());
  c.Add("select 1/0 as x");
  ASSERT_FALSE(c.Exec());
  EXPECT_FALSE(c.IdError.empty());  // written at once, on the second connection
  ASSERT_TRUE(c.RollbackTrans());
  // The rollback on the first connection neither removes the record nor writes it a second time.
  EXPECT_EQ(Db().Scalar("select count(*) from sys_error"), "1");
}

// The scope ends with no commit or rollback, so closing the connection is the last chance to write
// the record. It has to land outside the failed transaction to survive it.
TEST(ConnPg, ConnectionLeftInATransactionWithAPendingRecordStillJournals) {
  {
    Conn c = Open();
    ASSERT_TRUE(c.BeginTrans());
    c.Add("select 1/0 as x");
    ASSERT_FALSE(c.Exec());
  }  // closed inside the failed transaction
  EXPECT_EQ(Db().Scalar("select er from sys_error"), "division by zero");
}

TEST(ConnPg, CellReaders) {
  Conn c = Open();
  c.Add("select 1 as a where false");
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Count, 0);
  // The column is known even with no rows. The index here counts from 0, while the readers take
  // column numbers from 1.
  EXPECT_EQ(c.ColumnsIndex.at("a"), 0);
  // Vls reports a failed read as the returned text, so a caller has to check Count first to tell a
  // message from data; Vli64 gives 0.
  EXPECT_EQ(c.Vls(1, "a"), "результат пустой");
  EXPECT_EQ(c.Vli64(1, "a"), 0);

  c.Add("select 2.5::float8 f, 1500000::float8 big, 12.5::numeric num, 'true'::text t, null::int n,"
        " true b, '\\x0102'::bytea raw, array['x', null]::text[] arr, '2024-01-02 03:04:05+00'::timestamptz ts");
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Vls(1, "f"), "2.5");
  EXPECT_EQ(c.Vls(1, "big"), "1.5e+06");
  // The integer and bool readers do not convert: a numeric reads as 0 and the text 'true' as
  // false, although Vls shows both values.
  EXPECT_EQ(c.Vli64(1, "num"), 0);
  EXPECT_EQ(c.Vls(1, "num"), "12.5");
  EXPECT_FALSE(c.Vlb(1, "t"));
  EXPECT_TRUE(c.Vlb(1, "b"));
  EXPECT_EQ(c.Vls(1, "n"), "");
  EXPECT_EQ(c.Vli64(1, "n"), 0);
  EXPECT_FALSE(c.Vlb(1, "n"));
  auto null = c.Vl(1, "n");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->IsNull());
  EXPECT_EQ(c.Vl(1, "raw")->v, Cell(Bytes{"\x01\x02"}).v);
  // The null element prints as nothing, which leaves just the separating blank before the bracket.
  EXPECT_EQ(c.Vls(1, "arr"), "[x ]");
  EXPECT_EQ(c.Vls(1, "ts"), "2024-01-02T06:04:05+03:00");
  EXPECT_EQ(c.Vls(2, "f"), "введеное значение аргумента row должно быть в диапазоне от 1 до 1 для данного запроса");
  EXPECT_EQ(c.Vls(1, 10), "введеное значение аргумента col должно быть в диапазоне от 1 до 9 для данного запроса");
  // Column numbers start at 1, so 0 is out of range just like 10 with nine columns.
  EXPECT_EQ(c.Vls(1, 0), "введеное значение аргумента col должно быть в диапазоне от 1 до 9 для данного запроса");
  EXPECT_EQ(c.Vls(1, "zz"), "в результате запроса отсутствует столбец с наименованием zz");
  EXPECT_EQ(c.Vls(1, 1), "2.5");
  ASSERT_EQ(c.Rows().size(), 1u);
  EXPECT_EQ(c.Rows()[0].Vl.size(), 9u);

  // PostgreSQL names both columns ?column?. Cells are found by name, so a repeated name fails the
  // run and leaves no rows.
  c.Add("select 1, 2");
  auto dup = c.Exec();
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "в результате запроса повторяется столбец с наименованием ?column?");
  EXPECT_EQ(c.Count, 0);
  // The same repeated name passes when no row comes back.
  c.Add("select 1, 2 where false");
  ASSERT_TRUE(c.Exec());
  c.Add("select 1 a, 2 b");
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Vli64(1, "b"), 2);
}

TEST(ConnPg, StopCancelsARunningStatement) {
  std::stop_source stop;
  auto c = NewConnection(stop.get_token(), "main");
  ASSERT_TRUE(c);
  std::thread canceller([&] {
    // Gives the statement time to start, so that the stop meets it while it runs on the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  c->Add("select pg_sleep(60) as s");
  auto st = c->Exec();
  // Joined before the checks: a failing ASSERT returns at once, and destroying a thread that is
  // still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(st);
  ASSERT_NE(st.error().Db(), nullptr);
  // 57014 is PostgreSQL's code for a cancelled query, so the server itself stopped the statement
  // long before its 60 seconds were over.
  EXPECT_EQ(st.error().Db()->sqlstate, "57014");
}

}  // namespace
}  // namespace tarvik::dbpg
