// SPDX-License-Identifier: MIT
// Test plan files: what a broken one is told, what a good one's cases judge by.

#include "TestPlan.h"
#include "PlanLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessvik;
using namespace tessvik::report;

namespace {

// One row of the table below: a plan text with one fault in it and the whole message that fault
// must give. The message is compared in full, so its path prefix, line number, field name and
// punctuation are all fixed by the row, and rewording a message in the parser means changing the
// rows that quote it.
struct BrokenPlan
{
    // Shown in the trace of a failing row and not part of the plan. It says what is broken, so it
    // is the quickest way back to the row.
    const char *name;
    // The newlines in here are data. They set the line number expected in the error, so joining,
    // splitting or reindenting the text onto other lines changes the result even where the JSON
    // stays equivalent.
    const char *text;
    // UTF-8, as it is compared with the bytes that toStdString() gives.
    const char *error;
};

// A good first case, so that the broken one is the second and its line is
// not the first case's.
#define FIRST_CASE R"({"id": "TC-01", "title": "连续读卡", "kind": "continuous", "reads": 10})"

const BrokenPlan BrokenPlans[] = {
    {"not JSON", "{\"name\": \"x\",\n\"version\": \"1\"\n\"cases\": []}",
     "plans/x.json 第 3 行：不是有效的 JSON（unterminated object）"},
    {"an array", "[]", "plans/x.json 第 1 行：计划须为 JSON 对象"},
    {"no name", "{\n\"version\": \"1\", \"cases\": [" FIRST_CASE "]}", "plans/x.json 第 1 行：计划缺少 name"},
    {"empty name", "{\"version\": \"1\",\n\"name\": \" \", \"cases\": [" FIRST_CASE "]}",
     "plans/x.json 第 2 行：计划的 name 须为非空文本"},
    {"version an object", "{\"name\": \"x\",\n\"version\": {}, \"cases\": [" FIRST_CASE "]}",
     "plans/x.json 第 2 行：计划的 version 须为非空文本或整数"},
    {"no cases", "{\"name\": \"x\", \"version\": \"1\",\n\n\"cases\": []}",
     "plans/x.json 第 3 行：计划的 cases 不得为空"},
    {"a case not an object", "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n" FIRST_CASE ",\n\n3]}",
     "plans/x.json 第 4 行：第 2 个用例须为对象"},
    {"reads zero", R"({"name": "快速检查",
 "version": "1",
 "cases": [
  )" FIRST_CASE R"(,
  {"id": "TC-02",
   "title": "连续读卡", "kind": "continuous",
   "reads": 0}]})",
     "plans/x.json 第 7 行：TC-02 的 reads 须为正整数"},
    {"reads as text, its name in a title before it", R"({"name": "x", "version": "1", "cases": [
  {"id": "TC-01",
   "title": "\"reads\": 1",
   "kind": "continuous",
   "reads": "200"}]})",
     "plans/x.json 第 5 行：TC-01 的 reads 须为正整数"},
    {"reads a fraction",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n" FIRST_CASE
     ",\n{\"id\": \"TC-02\", \"title\": \"t\", \"kind\": \"continuous\", \"reads\": 1.5}]}",
     "plans/x.json 第 3 行：TC-02 的 reads 须为正整数"},
    {"reads absurd", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 1e12}]})",
     "plans/x.json 第 2 行：TC-01 的 reads 不得大于 100000000"},
    {"no id",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [" FIRST_CASE
     ",\n {\"title\": \"t\",\n\"kind\": \"continuous\"}]}",
     "plans/x.json 第 2 行：第 2 个用例缺少 id"},
    {"no title", "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n\n {\"id\": \"TC-01\", \"kind\": \"replug\"}]}",
     "plans/x.json 第 3 行：TC-01 缺少 title"},
    {"no kind", "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n {\"id\": \"TC-01\", \"title\": \"t\"}]}",
     "plans/x.json 第 2 行：TC-01 缺少 kind"},
    {"id a number", "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n {\"title\": \"t\",\n\"id\": 1}]}",
     "plans/x.json 第 3 行：第 1 个用例的 id 须为非空文本"},
    {"unknown kind",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n {\"id\": \"TC-01\", \"title\": \"t\",\n\n\"kind\": "
     "\"soak\"}]}",
     "plans/x.json 第 4 行：TC-01 的 kind "
     "无效：“soak”（可用：continuous、placements、card-types、replug、first-read）"},
    {"duplicate id", "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n" FIRST_CASE ",\n\n" FIRST_CASE "]}",
     "plans/x.json 第 4 行：用例 id TC-01 重复（第 2 行已有）"},
    {"duplicate id that looks like a placeholder",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n{\"id\": \"T%2\", \"title\": \"t\", \"kind\": \"replug\", "
     "\"replugs\": 1, \"within\": \"00:00:30\"},\n{\"id\": \"T%2\", \"title\": \"t\", \"kind\": \"continuous\", "
     "\"reads\": 1}]}",
     "plans/x.json 第 3 行：用例 id T%2 重复（第 2 行已有）"},
    {"required not a boolean",
     R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5,
"required": "yes"}]})",
     "plans/x.json 第 3 行：TC-01 的 required 须为 true 或 false"},
    {"continuous without a limit",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n\n{\"id\": \"TC-01\", \"title\": \"t\",\n"
     "\"kind\": \"continuous\", \"interval_ms\": 100}]}",
     "plans/x.json 第 3 行：TC-01 须有 reads 或 time（先到者结束）"},
    {"time without seconds",
     R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"time": "10:00"}]})",
     "plans/x.json 第 2 行：TC-01 的 time 须为 时:分:秒，如 00:10:00"},
    {"time zero", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"time": "00:00:00"}]})",
     "plans/x.json 第 2 行：TC-01 的 time 须长于 00:00:00"},
    {"time absurd", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"time": "169:00:00"}]})",
     "plans/x.json 第 2 行：TC-01 的 time 不得长于 168:00:00"},
    {"interval negative", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "interval_ms": -1}]})",
     "plans/x.json 第 2 行：TC-01 的 interval_ms 须为不小于 0 的整数"},
    {"R1 not below R0", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "decision": {
  "acceptable": 95,
  "rejectable": 95, "alpha": 0.1, "beta": 0.1}}]})",
     "plans/x.json 第 4 行：TC-01 的 decision：拒收成功率 R1 须小于可接受成功率 R0"},
    {"R0 out of range", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "decision": {"rejectable": 95,
  "acceptable": 100, "alpha": 0.1, "beta": 0.1}}]})",
     "plans/x.json 第 3 行：TC-01 的 decision：可接受成功率 R0 须大于 0 % 且小于 100 %"},
    {"alpha zero", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "decision": {"acceptable": 99, "rejectable": 95,
  "alpha": 0, "beta": 0.1}}]})",
     "plans/x.json 第 3 行：TC-01 的 decision：生产方风险 α 须大于 0 且小于 50 %"},
    {"beta above a half", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "decision": {"acceptable": 99, "rejectable": 95, "alpha": 0.1,
  "beta": 0.6}}]})",
     "plans/x.json 第 3 行：TC-01 的 decision：使用方风险 β 须大于 0 且小于 50 %"},
    {"decision missing a figure",
     R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5,
"decision": {"acceptable": 99, "alpha": 0.1, "beta": 0.1}}]})",
     "plans/x.json 第 3 行：TC-01 的 decision.rejectable 须为数"},
    {"min success zero", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "min_success_percent": 0}]})",
     "plans/x.json 第 2 行：TC-01 的 min_success_percent 须为大于 0 且不大于 100 的数，或 null"},
    {"p95 zero", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "p95_limit_ms": 0}]})",
     "plans/x.json 第 2 行：TC-01 的 p95_limit_ms 须为正整数"},
    {"failure run fractional",
     R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5,
"max_failure_run": 1.5}]})",
     "plans/x.json 第 3 行：TC-01 的 max_failure_run 须为不小于 0 的整数"},
    {"a criterion under both names", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t",
"kind": "continuous", "reads": 5, "p95_limit_ms": 3000,
"p95_ms": 3000}]})",
     "plans/x.json 第 3 行：TC-01 的 p95_ms 与 p95_limit_ms 只可给出其一"},
    {"outages negative", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "max_outages": -1}]})",
     "plans/x.json 第 2 行：TC-01 的 max_outages 须为不小于 0 的整数"},
    {"unknown option", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "continuous",
"reads": 5, "options": ["photo",
  "fingerprints"]}]})",
     "plans/x.json 第 3 行：TC-01 的 options 含未知选项“fingerprints”（可用：photo、fingerprint、address）"},
    {"unknown card type", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "card-types",
"card_types": ["resident",
  "passport"]}]})",
     "plans/x.json 第 3 行：TC-01 的 card_types 含未知卡种“passport”（可用：resident、foreign_permanent_2017、"
     "foreign_permanent_2023、hk_macau_taiwan_permit）"},
    {"card types empty", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "card-types",
"card_types": []}]})",
     "plans/x.json 第 2 行：TC-01 的 card_types 不得为空"},
    {"card type twice", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "card-types",
"card_types": ["resident",
"resident"]}]})",
     "plans/x.json 第 3 行：TC-01 的 card_types 重复列出 resident"},
    {"card types missing",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n{\"id\": \"TC-01\", \"title\": \"t\", \"kind\": "
     "\"card-types\"}]}",
     "plans/x.json 第 2 行：TC-01 缺少 card_types"},
    {"placements without a count",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n{\"id\": \"TC-01\", \"title\": \"t\", "
     "\"kind\": \"placements\", \"time\": \"00:10:00\"}]}",
     "plans/x.json 第 2 行：TC-01 缺少 placements"},
    {"reads on a placements case",
     R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "placements",
"placements": 100,
"reads": 100}]})",
     "plans/x.json 第 3 行：TC-01 的 reads 不适用于 placements 用例"},
    {"replug without a time",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n{\"id\": \"TC-01\", \"title\": \"t\", "
     "\"kind\": \"replug\", \"replugs\": 3}]}",
     "plans/x.json 第 2 行：TC-01 缺少 within"},
    {"replug within absurd", R"({"name": "x", "version": "1", "cases": [{"id": "TC-01", "title": "t", "kind": "replug",
"replugs": 3, "within": "02:00:00"}]})",
     "plans/x.json 第 2 行：TC-01 的 within 不得长于 01:00:00"},
    {"first read without a limit",
     "{\"name\": \"x\", \"version\": \"1\", \"cases\": [\n{\"id\": \"TC-01\", \"title\": \"t\", "
     "\"kind\": \"first-read\", \"placements\": 3}]}",
     "plans/x.json 第 2 行：TC-01 缺少 limit_ms"},
};

// Feeds each row's bytes straight to parsePlan; the path given with them is the one the messages
// begin with. Both halves of the result are checked, since a parser that reported the fault and
// still handed back a plan would let a broken plan be run.
TEST(TestPlan, BrokenPlansAreToldTheFileLineAndField)
{
    for (const BrokenPlan &c : BrokenPlans) {
        // The checks in this loop do not stop it, so one run can report several rows; the trace
        // tells them apart.
        SCOPED_TRACE(c.name);
        const PlanParse parse = parsePlan(QByteArray(c.text), QStringLiteral("plans/x.json"));
        EXPECT_FALSE(parse.plan);
        // std::string rather than QString, so that a mismatch is printed as readable text.
        EXPECT_EQ(parse.error.toStdString(), c.error);
    }
}

// One plan with a case of each of the five kinds, read back field by field. The first case sets
// nearly everything, to values unlike the defaults that the second case shows: p95 is 2500 against
// 3000, the failure run 0 against 3. A setting that was dropped on the way would therefore show up
// as its default.
TEST(TestPlan, CasesGiveTheirSettingsAndCriteria)
{
    const QByteArray text = R"({"name": "验收", "version": 3, "comment": "keys it does not know are passed over",
 "cases": [
  {"id": "TC-01", "title": "连续读卡", "source": "客户规范 4.2", "kind": "continuous", "future_key": [1, {"a": 2}],
   "options": ["photo", "address"], "interval_ms": 250, "reads": 200, "time": "01:02:03",
   "decision": {"acceptable": 99.0, "rejectable": 90.0, "alpha": 0.05, "beta": 0.2}, "run_to_limit": true,
   "min_success": 97.5, "p95_ms": 2500, "max_failure_run": 0, "same_fields": false,
   "max_outages": null, "max_outage_seconds": 12.5, "required": false},
  {"id": "TC-02", "title": "卡种", "kind": "card-types", "card_types": ["hk_macau_taiwan_permit", "resident"]},
  {"id": "TC-03", "title": "拔插", "kind": "replug", "replugs": 4, "within": "00:00:30", "max_outages": 4,
   "max_outage_seconds": null, "min_success_percent": 50, "p95_limit_ms": 900, "max_consecutive_failures": 7},
  {"id": "TC-04", "title": "首读", "kind": "first-read", "limit_ms": 1500},
  {"id": "TC-05", "title": "放卡", "kind": "placements", "placements": 100, "options": ["fingerprint"],
   "decision": {"acceptable": 99.9, "rejectable": 99.7, "alpha": 0.1, "beta": 0.1}}
 ]})";
    const PlanParse parse = parsePlan(text, QStringLiteral("a.json"));
    // Fatal, because the plan is dereferenced on the next line; the parser's message is printed to
    // say why there is none.
    ASSERT_TRUE(parse.plan) << parse.error.toStdString();
    const TestPlan &plan = *parse.plan;
    EXPECT_EQ(plan.name, u"验收");
    // The file gives the version as the number 3; it is kept as text, the same as a quoted
    // version.
    EXPECT_EQ(plan.version, u"3");
    // Fatal, because the cases are indexed up to 4 from here on.
    ASSERT_EQ(plan.cases.size(), 5U);

    const PlanCase &first = plan.cases[0];
    EXPECT_EQ(first.id, u"TC-01");
    EXPECT_EQ(first.title, u"连续读卡");
    EXPECT_EQ(first.source, u"客户规范 4.2");
    EXPECT_EQ(first.kind, CaseKind::Continuous);
    EXPECT_FALSE(first.required);
    EXPECT_TRUE(first.options.photo);
    EXPECT_FALSE(first.options.fingerprint);
    EXPECT_TRUE(first.options.appendedAddress);
    EXPECT_EQ(first.intervalMs, 250);
    EXPECT_EQ(first.reads, 200);
    // From "01:02:03": 1 × 3600 + 2 × 60 + 3 = 3723.
    EXPECT_EQ(first.seconds, 3723);
    EXPECT_EQ(first.line, 3);
    // Criteria are looked up by the position of the case in the plan, counted from 0, not by its
    // id.
    const Criteria &criteria = plan.criteria(0);
    ASSERT_TRUE(criteria.decision);
    // Exact comparison of doubles holds because the file's decimal and the literal here round to
    // the same double. It would stop holding if the parser did arithmetic on the figure, such as
    // turning per cent into a ratio and back.
    EXPECT_EQ(criteria.decision->acceptablePercent, 99.0);
    EXPECT_EQ(criteria.decision->rejectablePercent, 90.0);
    EXPECT_EQ(criteria.decision->alpha, 0.05);
    EXPECT_EQ(criteria.decision->beta, 0.2);
    EXPECT_TRUE(criteria.runToLimit);
    EXPECT_EQ(criteria.minSuccessPercent, 97.5);
    EXPECT_EQ(criteria.p95LimitMs, 2500);
    // Zero is a limit of its own, no failure allowed, and must not be mistaken for a setting left
    // out, which gives 3.
    EXPECT_EQ(criteria.maxConsecutiveFailures, 0);
    EXPECT_FALSE(criteria.sameFields);
    // A null in the file lifts the limit and leaves the optional empty. That differs from leaving
    // the key out, which gives a limit of 0, as the second case shows.
    EXPECT_FALSE(criteria.maxOutages);
    EXPECT_EQ(criteria.maxOutageSeconds, 12.5);

    // Left out: the bench's defaults, and no compliance test or plain minimum.
    const PlanCase &second = plan.cases[1];
    EXPECT_EQ(second.kind, CaseKind::CardTypes);
    EXPECT_TRUE(second.required);
    // The types stay in the order the file lists them, which is not the order of the enumerators.
    EXPECT_EQ(second.cardTypes, (std::vector{CardType::HongKongMacauTaiwan, CardType::Resident}));
    EXPECT_FALSE(second.options.photo || second.options.fingerprint || second.options.appendedAddress);
    EXPECT_FALSE(second.reads);
    EXPECT_FALSE(second.seconds);
    EXPECT_EQ(second.line, 8);
    const Criteria &plain = plan.criteria(1);
    EXPECT_FALSE(plain.decision);
    EXPECT_FALSE(plain.runToLimit);
    EXPECT_FALSE(plain.minSuccessPercent);
    EXPECT_EQ(plain.p95LimitMs, 3000);
    EXPECT_EQ(plain.maxConsecutiveFailures, 3);
    EXPECT_TRUE(plain.sameFields);
    EXPECT_EQ(plain.maxOutages, 0);
    EXPECT_EQ(plain.maxOutageSeconds, 0.0);

    EXPECT_EQ(plan.cases[2].kind, CaseKind::Replug);
    EXPECT_EQ(plan.cases[2].replugs, 4);
    EXPECT_EQ(plan.cases[2].withinSeconds, 30);
    EXPECT_EQ(plan.criteria(2).maxOutages, 4);
    // Here the null is on the seconds and the count is limited to 4; the first case has it the
    // other way round, so the two limits are shown to be independent.
    EXPECT_FALSE(plan.criteria(2).maxOutageSeconds);
    // The record's names for the same criteria.
    EXPECT_EQ(plan.criteria(2).minSuccessPercent, 50.0);
    EXPECT_EQ(plan.criteria(2).p95LimitMs, 900);
    EXPECT_EQ(plan.criteria(2).maxConsecutiveFailures, 7);

    EXPECT_EQ(plan.cases[3].kind, CaseKind::FirstRead);
    EXPECT_EQ(plan.cases[3].limitMs, 1500);
    // Not given in the file: a first-read case falls back to one placement, while a placements
    // case without a count is refused, as in the table above.
    EXPECT_EQ(plan.cases[3].placements, 1);

    EXPECT_EQ(plan.cases[4].kind, CaseKind::Placements);
    EXPECT_EQ(plan.cases[4].placements, 100);
    EXPECT_TRUE(plan.cases[4].options.fingerprint);
    ASSERT_TRUE(plan.criteria(4).decision);
    EXPECT_EQ(plan.criteria(4).decision->acceptablePercent, 99.9);
    EXPECT_EQ(plan.criteria(4).decision->rejectablePercent, 99.7);
}

// Checks the plans that ship with the program: each must parse, and their names must be exactly
// the expected ones. A built-in plan that is added, renamed or removed needs the list below
// changed with it.
TEST(TestPlan, EveryBuiltInPlanReads)
{
    // An empty folder stands in for the user's own plans, so that files on the machine running the
    // test cannot add entries or change the result.
    const QTemporaryDir noUserPlans;
    const std::vector<PlanEntry> entries = listPlans(noUserPlans.path());
    QStringList names;
    for (const PlanEntry &entry : entries) {
        SCOPED_TRACE(entry.path.toStdString());
        EXPECT_EQ(entry.origin, PlanOrigin::BuiltIn);
        // Fatal, because the plan's name is read from it below; the entry's error says what is
        // wrong with the file.
        ASSERT_TRUE(entry.plan) << entry.error.toStdString();
        EXPECT_FALSE(entry.shadowed);
        names << entry.plan->name;
    }
    // Both lists are sorted the same way, so the order of listing is left open here. They remain
    // lists, so a name occurring twice would still fail the comparison.
    names.sort();
    QStringList expected{u"快速检查"_qs, u"连续读卡 8 小时"_qs, u"放卡取卡 100 次"_qs, u"卡种检查"_qs};
    expected.sort();
    EXPECT_EQ(names, expected);

    // The card-type plan asks for each card type the reader returns.
    const PlanEntry cardTypes = findPlan(u"卡种检查"_qs, noUserPlans.path());
    ASSERT_TRUE(cardTypes.plan) << cardTypes.error.toStdString();
    std::vector<CardType> asked;
    // Gathers the types over all cases of the plan, so it does not matter how they are divided
    // among the cases.
    for (const PlanCase &c : cardTypes.plan->cases)
        asked.insert(asked.end(), c.cardTypes.begin(), c.cardTypes.end());
    // Sorting goes by enumerator value, so the expected list has to be written in that order.
    // Duplicates are kept, which means a type asked for twice fails as well as one left out. A new
    // card type has to be added to the expected list by hand.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector{CardType::Resident, CardType::ForeignPermanent2017, CardType::HongKongMacauTaiwan,
                                  CardType::ForeignPermanent2023}));
}

// Returns void because a fatal gtest assertion needs it. Such a failure leaves this function and
// not the test that called it, which goes on without the file.
void writeFile(const QString &path, const QByteArray &text)
{
    // The destructor closes the file and flushes it, so the text can be read back as soon as this
    // function returns.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A user's plan with the name of a built-in one loses the lookup by name, but is still listed,
// marked as shadowed, and can be opened by its path. The versions tell the two apart: "1" is the
// built-in plan, "9" the user's.
TEST(TestPlan, AUsersPlanNamedLikeABuiltInOneIsShadowedYetReachableByPath)
{
    const QTemporaryDir user;
    const QString mine = user.filePath(u"quick.json"_qs);
    writeFile(mine, R"({"name": "快速检查", "version": "9", "cases": [)" FIRST_CASE "]}");
    // 1 << 20 is 1048576 bytes, or 1 MiB, so this file is a single byte over the limit. It holds
    // nothing but spaces, so the size has to be judged before the JSON, or the message would be a
    // parse error instead.
    writeFile(user.filePath(u"too-big.json"_qs), QByteArray((1 << 20) + 1, ' '));

    const PlanEntry byName = findPlan(u"快速检查"_qs, user.path());
    ASSERT_TRUE(byName.plan);
    EXPECT_EQ(byName.origin, PlanOrigin::BuiltIn);
    EXPECT_EQ(byName.plan->version, u"1");

    // The same folder and the same plan as above, asked for by path instead of by name.
    const PlanEntry byPath = findPlan(mine, user.path());
    ASSERT_TRUE(byPath.plan);
    EXPECT_EQ(byPath.plan->version, u"9");

    const std::vector<PlanEntry> entries = listPlans(user.path());
    // The four built-in plans named in the test above and the two files written here. The plan
    // that is too big keeps its entry. The count is fatal because entries 4 and 5 are read next.
    ASSERT_EQ(entries.size(), 6U);
    // Built-in plans come first, at 0 to 3, then the user's, with quick.json ahead of
    // too-big.json.
    EXPECT_EQ(entries[4].path, mine);
    EXPECT_TRUE(entries[4].shadowed);
    // There is no line number in this message, only the path, since the fault is in the file as a
    // whole.
    EXPECT_EQ(entries[5].error, user.filePath(u"too-big.json"_qs) + u"：文件大于 1 MiB，不是计划"_qs);

    // A name that matches nothing comes back as an entry whose error quotes the name and points to
    // the option that lists the plans.
    EXPECT_EQ(findPlan(u"没有的计划"_qs, user.path()).error,
              u"没有名为“没有的计划”的计划（tessvik-cli --list-plans 列出全部计划）"_qs);
}

} // namespace
