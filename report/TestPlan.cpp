// SPDX-License-Identifier: MIT
#include "TestPlan.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace tessvik::report {
namespace {

// Turns the JSON text of a test plan into a TestPlan, or into one message with the file name and
// the line at fault. parsePlan() lets Qt check the syntax first, then has KeyLines walk the same
// text to note where the keys are. planOf() reads the plan's own fields and then the cases in
// order, each through a CaseReader. The first check that fails throws a PlanError with a path such
// as "cases/1/reads"; parsePlan() catches it and looks up the line, so a plan is accepted whole or
// not at all.
constexpr long long MaxReads = 100'000'000;
constexpr int MaxIntervalMs = 3'600'000;
// Seven days, in seconds. The clock pattern in duration() lets up to 999 hours through, so this
// cap sets the real limit.
constexpr int MaxSeconds = 168 * 3600;
constexpr int MaxPlacements = 100'000;
constexpr int MaxReplugs = 1'000;
constexpr int MaxWithinSeconds = 3600;
constexpr int MaxLimitMs = 600'000;
constexpr int MaxP95Ms = MaxP95LimitMs;
constexpr int MaxFailureRun = MaxFailureRunLimit;
constexpr int MaxOutages = MaxOutagesLimit;
constexpr double MaxOutageSeconds = MaxOutageSecondsLimit;

// caseOf() matches a plan's kind against this list and prints the list in its error, so a kind
// left out here cannot be used in a plan.
constexpr CaseKind Kinds[] = {CaseKind::Continuous, CaseKind::Placements, CaseKind::CardTypes, CaseKind::Replug,
                              CaseKind::FirstRead};
constexpr CardType CardTypes[] = {CardType::Resident, CardType::ForeignPermanent2017, CardType::ForeignPermanent2023,
                                  CardType::HongKongMacauTaiwan};

// The line of each key (and of each array element) in a JSON text that has
// already parsed, by its path: "cases/1/reads". QJsonDocument keeps no
// positions, so the text is walked once more; only as deep as a plan's fields.
class KeyLines
{
public:
    explicit KeyLines(const QByteArray &text)
        : m_text(text)
    {
        // Skips a UTF-8 byte order mark, three bytes that would otherwise be taken for the start
        // of a bare value.
        if (m_text.startsWith("\xEF\xBB\xBF"))
            m_at = 3;
        space();
        value(QString(), 0);
    }

    // The line of the path, or of the nearest enclosing one that is there.
    int line(QString path) const
    {
        while (!path.isEmpty()) {
            if (const auto found = m_lines.constFind(path); found != m_lines.constEnd())
                return *found;
            path.truncate(std::max<qsizetype>(0, path.lastIndexOf(u'/')));
        }
        return 1;
    }

private:
    // The root object is at depth 0 and a case's decision at 3, so "cases/1/decision/beta" still
    // gets a line; an object or array at 4 is passed over.
    static constexpr int Depth = 4;

    // The null character at the end matches no bracket, quote or comma, so tests for those fail
    // there without a bounds check of their own.
    char peek() const { return m_at < m_text.size() ? m_text.at(m_at) : '\0'; }

    // Newlines are counted here and in skipNested() only; a string in valid JSON cannot hold a raw
    // one.
    void space()
    {
        while (m_at < m_text.size()) {
            const char c = m_text.at(m_at);
            if (c == '\n')
                ++m_line;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++m_at;
        }
    }

    // At the opening quote; after the closing one. The key's text as the
    // parser made it.
    QString string()
    {
        const qsizetype start = m_at++;
        bool escaped = false;
        while (m_at < m_text.size() && m_text.at(m_at) != '"') {
            if (m_text.at(m_at) == '\\') {
                escaped = true;
                // Steps over the backslash, and the line below over the character it escapes, so
                // that an escaped quote does not end the string.
                ++m_at;
            }
            ++m_at;
        }
        ++m_at;
        const QByteArray raw = m_text.mid(start, m_at - start);
        if (!escaped)
            return QString::fromUtf8(raw.mid(1, raw.size() - 2));
        // Lets the parser decode the escapes; the array around the string makes it a whole
        // document.
        return QJsonDocument::fromJson('[' + raw + ']').array().at(0).toString();
    }

    void value(const QString &path, int depth)
    {
        const char c = peek();
        if (c == '"') {
            string();
        } else if ((c == '{' || c == '[') && depth >= Depth) {
            skipNested();
        } else if (c == '{') {
            ++m_at;
            space();
            while (peek() == '"') {
                const int keyLine = m_line;
                const QString key = path.isEmpty() ? string() : path + u'/' + string();
                // A key given twice keeps the line of its last appearance.
                m_lines.insert(key, keyLine);
                space();
                ++m_at; // ':'
                space();
                value(key, depth + 1);
                space();
                if (peek() == ',') {
                    ++m_at;
                    space();
                }
            }
            ++m_at; // '}'
        } else if (c == '[') {
            ++m_at;
            space();
            // At the end of the text peek() does not return ']', so the size test is what stops
            // the loop there.
            for (int index = 0; peek() != ']' && m_at < m_text.size(); ++index) {
                const QString element = (path.isEmpty() ? QString() : path + u'/') + QString::number(index);
                m_lines.insert(element, m_line);
                const qsizetype before = m_at;
                value(element, depth + 1);
                if (m_at == before)
                    return; // not the text the parser took: no line is worth a loop
                space();
                if (peek() == ',') {
                    ++m_at;
                    space();
                }
            }
            ++m_at; // ']'
        } else {
            while (m_at < m_text.size() && !QByteArrayView(",]} \t\r\n").contains(m_text.at(m_at)))
                ++m_at;
        }
    }

    // A value below the depth that matters, passed over counting its lines.
    void skipNested()
    {
        int open = 0;
        // Begins on the opening bracket, so open is 1 after the first round and returns to 0 on
        // the matching bracket.
        do {
            const char c = peek();
            if (c == '"') {
                string();
                // Goes to the loop's condition: string() has already moved past the closing quote,
                // and brackets inside the string are not counted.
                continue;
            }
            if (c == '{' || c == '[')
                ++open;
            else if (c == '}' || c == ']')
                --open;
            else if (c == '\n')
                ++m_line;
            ++m_at;
        } while (open > 0 && m_at < m_text.size());
    }

    // A reference, not a copy: the text must outlive this object.
    const QByteArray &m_text;
    qsizetype m_at = 0;
    int m_line = 1;
    QHash<QString, int> m_lines;
};

// What ends a parse: the message and the path whose line it names.
struct PlanError
{
    QString path;
    QString message;
};

// Never returns, so the code after a check can rely on what was checked without an else.
[[noreturn]] void fail(const QString &path, const QString &message)
{
    throw PlanError{path, message};
}

// Reads one case's fields, each failure naming the case and the key.
class CaseReader
{
public:
    // The path is the case's place in the plan, such as "cases/0"; position counts from 0 and the
    // message from 1. The object is held by reference and must outlive the reader.
    CaseReader(const QJsonObject &object, QString path, int position)
        : m_object(object)
        , m_path(std::move(path))
        , m_who(QStringLiteral("第 %1 个用例").arg(position + 1))
    {}

    // "TC-01 的 reads", but "第 2 个用例的 id" before the case has one.
    void setId(const QString &id) { m_who = id + u' '; }
    const QString &who() const { return m_who; }
    const QString &path() const { return m_path; }

    bool has(const char *key) const { return m_object.contains(QLatin1String(key)); }
    QJsonValue value(const char *key) const { return m_object.value(QLatin1String(key)); }
    QString keyPath(const char *key) const { return m_path + u'/' + QLatin1String(key); }

    // Hides the free function of the same name within the class, hence report::fail() for the
    // calls that go to that one.
    [[noreturn]] void fail(const char *key, const QString &what) const
    {
        report::fail(keyPath(key), QStringLiteral("%1的 %2 %3").arg(m_who, QLatin1String(key), what));
    }

    void need(const char *key) const
    {
        // Names the case's path, since a key that is absent has no line of its own.
        if (!has(key))
            report::fail(m_path, QStringLiteral("%1缺少 %2").arg(m_who, QLatin1String(key)));
    }

    QString text(const char *key, bool required) const
    {
        if (required)
            need(key);
        if (!has(key))
            return {};
        const QJsonValue v = value(key);
        // Text of white space only counts as empty when the key is required, but the value is
        // returned untrimmed.
        if (!v.isString() || (required && v.toString().trimmed().isEmpty()))
            fail(key, required ? QStringLiteral("须为非空文本") : QStringLiteral("须为文本"));
        return v.toString();
    }

    bool flag(const char *key, bool byDefault) const
    {
        if (!has(key))
            return byDefault;
        if (!value(key).isBool())
            fail(key, QStringLiteral("须为 true 或 false"));
        return value(key).toBool();
    }

    // A whole number from low to cap.
    long long whole(const char *key, long long low, long long cap) const
    {
        const QJsonValue v = value(key);
        const double number = v.toDouble();
        // An absent key fails here as well, with the message for a wrong value; callers therefore
        // test has() or call need() first.
        if (!v.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < double(low))
            fail(key, low > 0 ? QStringLiteral("须为正整数") : QStringLiteral("须为不小于 %1 的整数").arg(low));
        if (number > double(cap))
            fail(key, QStringLiteral("不得大于 %1").arg(cap));
        return static_cast<long long>(number);
    }

    // "时:分:秒", above zero and at most cap seconds.
    int duration(const char *key, int cap) const
    {
        static const QRegularExpression clock(QStringLiteral("^(\\d{1,3}):([0-5]\\d):([0-5]\\d)$"));
        const QRegularExpressionMatch match = clock.match(value(key).toString());
        if (!value(key).isString() || !match.hasMatch())
            fail(key, QStringLiteral("须为 时:分:秒，如 00:10:00"));
        // "01:30:05" gives 3600 + 1800 + 5 = 5405 seconds; the largest match, 999:59:59, still
        // fits an int.
        const int seconds =
            match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toInt();
        if (seconds <= 0)
            fail(key, QStringLiteral("须长于 00:00:00"));
        if (seconds > cap)
            fail(key, QStringLiteral("不得长于 %1").arg(durationText(cap)));
        return seconds;
    }

    // Which of a key's two names the case uses (the plan's short one or the
    // record's), or null for neither; both is an error.
    const char *either(const char *name, const char *recordName) const
    {
        if (has(name) && has(recordName))
            fail(name, QStringLiteral("与 %1 只可给出其一").arg(QLatin1String(recordName)));
        // A key whose value is null counts as given, so its name is returned and the caller
        // decides what null means.
        return has(name) ? name : has(recordName) ? recordName : nullptr;
    }

    // The key only where the case's kind uses it.
    void onlyFor(const char *key, std::initializer_list<CaseKind> kinds, CaseKind kind) const
    {
        // Being present is enough to fail: even a null value is refused for a kind that does not
        // use the key.
        if (has(key) && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            fail(key, QStringLiteral("不适用于 %1 用例").arg(QLatin1String(caseKindName(kind))));
    }

private:
    const QJsonObject &m_object;
    QString m_path;
    QString m_who;
};

QString names(const auto &list, auto name)
{
    QStringList all;
    for (const auto item : list)
        all << QLatin1String(name(item));
    return all.join(u'、');
}

DecisionPlan decisionOf(const CaseReader &c)
{
    const QJsonObject object = c.value("decision").toObject();
    const auto number = [&](const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
        // Also catches a missing figure; its path then has no line and falls back to that of
        // decision.
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            report::fail(c.keyPath("decision") + u'/' + QLatin1String(key),
                         QStringLiteral("%1的 decision.%2 须为数").arg(c.who(), QLatin1String(key)));
        return v.toDouble();
    };
    const DecisionPlan plan{number("acceptable"), number("rejectable"), number("alpha"), number("beta")};
    // The bench's own test of the plan, named at the key it is about: each
    // figure in turn joins figures that pass.
    const DecisionPlan good;
    // For R0 99 % and R1 99.5 %, the first row tests 99 against 49.5 and passes, the second fails,
    // and the message points at "rejectable". Halving R0 gives an R1 that cannot be at fault
    // itself.
    const std::pair<const char *, DecisionPlan> alone[] = {
        {"acceptable", {plan.acceptablePercent, plan.acceptablePercent / 2, good.alpha, good.beta}},
        {"rejectable", {plan.acceptablePercent, plan.rejectablePercent, good.alpha, good.beta}},
        {"alpha", {good.acceptablePercent, good.rejectablePercent, plan.alpha, good.beta}},
        {"beta", plan},
    };
    for (const auto &[key, partial] : alone) {
        if (const QString reason = decisionPlanError(partial); !reason.isEmpty())
            report::fail(c.keyPath("decision") + u'/' + QLatin1String(key),
                         QStringLiteral("%1的 decision：%2").arg(c.who(), reason));
    }
    return plan;
}

Criteria criteriaOf(const CaseReader &c)
{
    Criteria criteria;
    // Left out, a criterion is the bench's default, as in a record; the
    // compliance test and the plain minimum only when named.
    criteria.decision.reset();
    if (c.has("decision") && !c.value("decision").isNull()) {
        if (!c.value("decision").isObject())
            c.fail("decision", QStringLiteral("须为对象或 null"));
        criteria.decision = decisionOf(c);
    }
    if (const char *key = c.either("min_success", "min_success_percent"); key && !c.value(key).isNull()) {
        const QJsonValue v = c.value(key);
        if (!v.isDouble() || !(v.toDouble() > 0 && v.toDouble() <= 100))
            c.fail(key, QStringLiteral("须为大于 0 且不大于 100 的数，或 null"));
        criteria.minSuccessPercent = v.toDouble();
    }
    // The value already in criteria serves as the default, so it is not repeated here.
    criteria.runToLimit = c.flag("run_to_limit", criteria.runToLimit);
    criteria.sameFields = c.flag("same_fields", criteria.sameFields);
    // Unlike the keys above, null is not accepted here: whole() fails on it.
    if (const char *key = c.either("p95_ms", "p95_limit_ms"))
        criteria.p95LimitMs = static_cast<int>(c.whole(key, 1, MaxP95Ms));
    if (const char *key = c.either("max_failure_run", "max_consecutive_failures"))
        criteria.maxConsecutiveFailures = static_cast<int>(c.whole(key, 0, MaxFailureRun));
    // Three outcomes: left out keeps the default, null removes the limit, a number from 0 up sets
    // it. max_outage_seconds below works the same way, but takes fractions.
    if (c.has("max_outages"))
        criteria.maxOutages = c.value("max_outages").isNull()
                                  ? std::nullopt
                                  : std::optional<int>(static_cast<int>(c.whole("max_outages", 0, MaxOutages)));
    if (c.has("max_outage_seconds")) {
        const QJsonValue v = c.value("max_outage_seconds");
        if (v.isNull()) {
            criteria.maxOutageSeconds.reset();
        } else {
            if (!v.isDouble() || !(v.toDouble() >= 0))
                c.fail("max_outage_seconds", QStringLiteral("须为不小于 0 的数，或 null"));
            if (v.toDouble() > MaxOutageSeconds)
                c.fail("max_outage_seconds", QStringLiteral("不得大于 %1").arg(MaxOutageSeconds));
            criteria.maxOutageSeconds = v.toDouble();
        }
    }
    return criteria;
}

ReadOptions optionsOf(const CaseReader &c)
{
    ReadOptions options;
    if (!c.has("options"))
        return options;
    if (!c.value("options").isArray())
        c.fail("options", QStringLiteral("须为数组"));
    const QJsonArray list = c.value("options").toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString option = list.at(i).toString();
        bool *flag = option == u"photo"         ? &options.photo
                     : option == u"fingerprint" ? &options.fingerprint
                     : option == u"address"     ? &options.appendedAddress
                                                : nullptr;
        // toString() gives empty text for an element that is not text, which matches no option, so
        // flag is null. Flags are only switched on here, and an option listed twice does no harm.
        if (!flag || !list.at(i).isString())
            report::fail(c.keyPath("options") + u'/' + QString::number(i),
                         QStringLiteral("%1的 options 含未知选项“%2”（可用：photo、fingerprint、address）")
                             .arg(c.who(), list.at(i).isString() ? option : QStringLiteral("非文本")));
        *flag = true;
    }
    return options;
}

std::vector<CardType> cardTypesOf(const CaseReader &c)
{
    c.need("card_types");
    if (!c.value("card_types").isArray())
        c.fail("card_types", QStringLiteral("须为数组"));
    const QJsonArray list = c.value("card_types").toArray();
    if (list.isEmpty())
        c.fail("card_types", QStringLiteral("不得为空"));
    std::vector<CardType> types;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = c.keyPath("card_types") + u'/' + QString::number(i);
        const QString name = list.at(i).toString();
        const auto *found = std::find_if(std::begin(CardTypes), std::end(CardTypes),
                                         [&](CardType type) { return name == QLatin1String(cardTypeName(type)); });
        if (!list.at(i).isString() || found == std::end(CardTypes))
            report::fail(path, QStringLiteral("%1的 card_types 含未知卡种“%2”（可用：%3）")
                                   .arg(c.who(), list.at(i).isString() ? name : QStringLiteral("非文本"),
                                        names(CardTypes, cardTypeName)));
        if (std::find(types.begin(), types.end(), *found) != types.end())
            report::fail(path, QStringLiteral("%1的 card_types 重复列出 %2").arg(c.who(), name));
        types.push_back(*found);
    }
    return types;
}

// Reads the id first so that later messages can name the case, then the kind, which decides the
// other keys that are allowed or needed. The reader is not const because setId() changes what it
// calls the case.
PlanCase caseOf(CaseReader &c)
{
    PlanCase planCase;
    planCase.id = c.text("id", true);
    c.setId(planCase.id);
    planCase.title = c.text("title", true);
    planCase.source = c.text("source", false);
    const QString kind = c.text("kind", true);
    const auto *found = std::find_if(std::begin(Kinds), std::end(Kinds),
                                     [&](CaseKind k) { return kind == QLatin1String(caseKindName(k)); });
    if (found == std::end(Kinds))
        c.fail("kind", QStringLiteral("无效：“%1”（可用：%2）").arg(kind, names(Kinds, caseKindName)));
    planCase.kind = *found;
    planCase.required = c.flag("required", true);
    planCase.options = optionsOf(c);
    if (c.has("interval_ms"))
        planCase.intervalMs = static_cast<int>(c.whole("interval_ms", 0, MaxIntervalMs));

    using enum CaseKind;
    const CaseKind k = planCase.kind;
    // These run before the values are read, so a key that does not belong to the kind is reported
    // as such, even when its value is wrong too.
    c.onlyFor("reads", {Continuous}, k);
    c.onlyFor("time", {Continuous, Placements, CardTypes, FirstRead}, k);
    c.onlyFor("placements", {Placements, FirstRead}, k);
    c.onlyFor("card_types", {CardTypes}, k);
    c.onlyFor("replugs", {Replug}, k);
    c.onlyFor("within", {Replug}, k);
    c.onlyFor("limit_ms", {FirstRead}, k);
    if (c.has("reads"))
        planCase.reads = c.whole("reads", 1, MaxReads);
    if (c.has("time"))
        planCase.seconds = c.duration("time", MaxSeconds);
    switch (k) {
    case Continuous:
        if (!planCase.reads && !planCase.seconds)
            fail(c.path(), QStringLiteral("%1 须有 reads 或 time（先到者结束）").arg(planCase.id));
        break;
    case Placements:
        c.need("placements");
        planCase.placements = static_cast<int>(c.whole("placements", 1, MaxPlacements));
        break;
    case CardTypes: planCase.cardTypes = cardTypesOf(c); break;
    case Replug:
        c.need("replugs");
        planCase.replugs = static_cast<int>(c.whole("replugs", 1, MaxReplugs));
        c.need("within");
        planCase.withinSeconds = c.duration("within", MaxWithinSeconds);
        break;
    case FirstRead:
        c.need("limit_ms");
        planCase.limitMs = static_cast<int>(c.whole("limit_ms", 1, MaxLimitMs));
        // Unlike in the Placements kind, the count may be left out here and is then 1.
        planCase.placements = c.has("placements") ? static_cast<int>(c.whole("placements", 1, MaxPlacements)) : 1;
        break;
    }
    // Done for every kind, and last, so an error in the fields above is reported before one in the
    // criteria.
    planCase.criteria = criteriaOf(c);
    return planCase;
}

TestPlan planOf(const QJsonObject &root, const KeyLines &lines)
{
    TestPlan plan;
    for (const char *key : {"name", "version", "cases"}) {
        if (!root.contains(QLatin1String(key)))
            fail(QString(), QStringLiteral("计划缺少 %1").arg(QLatin1String(key)));
    }
    const QJsonValue name = root.value(QStringLiteral("name"));
    if (!name.isString() || name.toString().trimmed().isEmpty())
        fail(QStringLiteral("name"), QStringLiteral("计划的 name 须为非空文本"));
    plan.name = name.toString();
    // "1", or 1 written as a number.
    const QJsonValue version = root.value(QStringLiteral("version"));
    // 2 becomes "2", while 1.5, −1 or a number above 1e9 ends in the error below.
    if (version.isDouble() && version.toDouble() >= 0 && version.toDouble() <= 1e9
        && std::floor(version.toDouble()) == version.toDouble())
        plan.version = QString::number(version.toInteger());
    else if (version.isString() && !version.toString().trimmed().isEmpty())
        plan.version = version.toString();
    else
        fail(QStringLiteral("version"), QStringLiteral("计划的 version 须为非空文本或整数"));
    const QJsonValue cases = root.value(QStringLiteral("cases"));
    if (!cases.isArray())
        fail(QStringLiteral("cases"), QStringLiteral("计划的 cases 须为数组"));
    if (cases.toArray().isEmpty())
        fail(QStringLiteral("cases"), QStringLiteral("计划的 cases 不得为空"));
    const QJsonArray list = cases.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = QStringLiteral("cases/%1").arg(i);
        if (!list.at(i).isObject())
            fail(path, QStringLiteral("第 %1 个用例须为对象").arg(i + 1));
        const QJsonObject object = list.at(i).toObject();
        // The reader refers to object, which lives until the end of this round of the loop.
        CaseReader reader(object, path, static_cast<int>(i));
        PlanCase planCase = caseOf(reader);
        // The line where the case starts, kept so that the message about a later duplicate can
        // name it.
        planCase.line = lines.line(path);
        for (const PlanCase &earlier : plan.cases) {
            // The later case is the one reported. Ids are compared exactly, so a difference in
            // letter case or in trailing spaces makes two ids.
            if (earlier.id == planCase.id)
                fail(path + QStringLiteral("/id"),
                     QStringLiteral("用例 id %1 重复（第 %2 行已有）").arg(planCase.id, QString::number(earlier.line)));
        }
        plan.cases.push_back(std::move(planCase));
    }
    return plan;
}

} // namespace

// The spelling used in plan files: caseOf() looks a kind up by it, so a changed name makes plans
// with the old one fail. The last return serves a value outside the enum.
const char *caseKindName(CaseKind kind)
{
    switch (kind) {
    case CaseKind::Continuous: return "continuous";
    case CaseKind::Placements: return "placements";
    case CaseKind::CardTypes: return "card-types";
    case CaseKind::Replug: return "replug";
    case CaseKind::FirstRead: return "first-read";
    }
    return "continuous";
}

// For people to read: unlike caseKindName(), it is not compared with anything when a plan is
// parsed.
QString caseKindCaption(CaseKind kind)
{
    switch (kind) {
    case CaseKind::Continuous: return QStringLiteral("连续读卡");
    case CaseKind::Placements: return QStringLiteral("放卡取卡");
    case CaseKind::CardTypes: return QStringLiteral("卡种");
    case CaseKind::Replug: return QStringLiteral("拔插读卡器");
    case CaseKind::FirstRead: return QStringLiteral("首次读卡时间");
    }
    return QStringLiteral("连续读卡");
}

// Gives either a plan with an empty message or no plan and a message.
PlanParse parsePlan(const QByteArray &text, const QString &fileName)
{
    const auto at = [&fileName](int line, const QString &message) {
        return PlanParse{std::nullopt, QStringLiteral("%1 第 %2 行：%3").arg(fileName, QString::number(line), message)};
    };
    QJsonParseError syntax{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &syntax);
    if (syntax.error != QJsonParseError::NoError) {
        const auto line = 1 + text.left(syntax.offset).count('\n');
        return at(static_cast<int>(line), QStringLiteral("不是有效的 JSON（%1）").arg(syntax.errorString()));
    }
    if (!document.isObject())
        return at(1, QStringLiteral("计划须为 JSON 对象"));
    // Built only after a successful parse, because KeyLines does not check the syntax, and outside
    // the try block so that the handler can use it.
    const KeyLines lines(text);
    try {
        return {planOf(document.object(), lines), {}};
    } catch (const PlanError &error) {
        return at(lines.line(error.path), error.message);
    }
}

} // namespace tessvik::report
