// The mail a "tasks.add" makes: who gets one, its subject and its body lines.
#include "internal/server/listens/task_mail.h"

#include <gtest/gtest.h>

#include "internal/server/models/validator.h"

namespace tarvik::listens {
namespace {

using models::EmailNotificationsSettings;
using models::Task;
using models::TaskGroup;

// Builds a group whose tasks differ in Id and Text but share one date and link. The expected
// bodies below hold just the Text values, so Id, Created and Link must not show up in a mail.
TaskGroup Group(std::string title, bool personal, std::vector<std::string> tasks, std::string text = "") {
  TaskGroup g;
  g.Title = std::move(title);
  g.Private = personal;
  g.Text = std::move(text);
  std::vector<Task> list;
  for (auto& t : tasks) {
    Task task;
    task.Id = "id-" + t;
    task.Text = t;
    task.Created = "01.02.2025";
    task.Link = "/documents/x";
    list.push_back(std::move(task));
  }
  g.Tasks = std::move(list);
  return g;
}

TEST(TaskMail, TitlesLoseTheirMarkUpAndTheWarningIconBecomesASign) {
  // The warning icon turns into a sign, while the bell in the next check disappears without a
  // trace. [br] becomes a line break and [bs] a space; other tags go and leave their content in
  // place.
  EXPECT_EQ(stripBBCode(R"([icon class="fa-solid fa-triangle-exclamation"][/icon] Срок[br]истёк)"), "↺ Срок\nистёк");
  EXPECT_EQ(stripBBCode(R"([icon class="fa-solid fa-bell"][/icon]Задачи[bs]на[bs]день)"), "Задачи на день");
  EXPECT_EQ(stripBBCode("Задачи [b]срочно[/b]"), "Задачи срочно");
  EXPECT_EQ(stripBBCode("[a\nb]"), "[a\nb]");  // a tag never spans a line break
}

// The settings are given as address, status, personal, shared. Status 2 with one kind switched on
// is enough, but status 1 or an empty address refuses even with both kinds on.
TEST(TaskMail, OnlyAConfirmedAddressWithAKindAskedForIsMailed) {
  struct Case {
    EmailNotificationsSettings s;
    bool wanted;
  } cases[] = {
      {{"a@x.ru", 2, true, false}, true},
      {{"a@x.ru", 2, false, true}, true},
      {{"a@x.ru", 1, true, true}, false},
      {{"", 2, true, true}, false},
      {{"a@x.ru", 2, false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(WantsTaskMail(c.s), c.wanted) << c.s.Email << " " << c.s.Status;
}

// One group of a kind asked for is enough to make a mail, and then the groups of the other kind go
// into it too. A single group lends its raw title to the subject, markup included; two groups get
// the general word instead. In the body each group is its stripped title, its text line (blank
// when empty) and one line per task, with a blank line between groups.
TEST(TaskMail, TheKindsAskedForDecideAndTheMailThenCarriesEveryGroup) {
  const EmailNotificationsSettings personalOnly{"a@x.ru", 2, true, false};
  const EmailNotificationsSettings sharedOnly{"a@x.ru", 2, false, true};
  struct Case {
    const char* name;
    EmailNotificationsSettings s;
    std::vector<TaskGroup> groups;
    const char* subject;  // nullptr: no mail
    const char* body;
  } cases[] = {
      {"one personal group", personalOnly, {Group("Задачи [b]срочно[/b]", true, {"T1", "T2"})},
       "Tarvik ERP: Задачи [b]срочно[/b]", "Задачи срочно\n\nT1\nT2\n"},
      {"only group notifications for a personal reader", personalOnly,
       {Group("Отдел", false, {"T1"}), Group("Склад", false, {"T2"})}, nullptr, ""},
      {"a group notification among personal ones", sharedOnly,
       {Group("Мои", true, {"T1"}), Group("Отдел", false, {"T2", "T3"}, "Текст группы")}, "Tarvik ERP: Уведомление",
       "Мои\n\nT1\n\nОтдел\nТекст группы\nT2\nT3\n"},
      {"no groups", {"a@x.ru", 2, true, true}, {}, nullptr, ""},
      {"a group without its list", sharedOnly, {TaskGroup{"Пусто", std::nullopt, "", false, ""}}, "Tarvik ERP: Пусто",
       "Пусто\n\n"},
  };
  for (const auto& c : cases) {
    auto mail = TaskMailOf(c.s, "notify@example.test", c.groups);
    // Without a mail there is nothing to dereference, so such a case ends here.
    if (!c.subject) {
      EXPECT_FALSE(mail) << c.name;
      continue;
    }
    ASSERT_TRUE(mail) << c.name;
    EXPECT_EQ(mail->Msg.Subject, c.subject) << c.name;
    EXPECT_EQ(mail->Msg.Body, c.body) << c.name;
    EXPECT_EQ(mail->Msg.From, "notify@example.test");
    EXPECT_EQ(mail->Msg.To, std::vector<std::string>{"a@x.ru"});
    EXPECT_TRUE(mail->Msg.Cc.empty() && mail->Msg.Bcc.empty() && mail->Msg.ReplyTo.empty() && mail->Msg.Files.empty());
    EXPECT_TRUE(mail->IdObj.empty() && mail->IdOrg.empty());
    // The id is checked by its form alone, since the test has no fixed value to compare it with.
    EXPECT_TRUE(models::IsUuid(mail->Id)) << mail->Id;
  }
}

}  // namespace
}  // namespace tarvik::listens
