// The one reader of the JSON text that claude and the Bot API send.

#include "claude/LenientJson.h"

#include <QTest>

using json = nlohmann::json;

namespace {

QByteArray nested(int depth, const QByteArray &inside = {})
{
    return QByteArray(depth, '[') + inside + QByteArray(depth, ']');
}

// A value as compact JSON text ("" for null), for comparing.
QString written(const json &value)
{
    return value.is_null() ? QString() : QString::fromStdString(value.dump());
}

} // namespace

class TestLenientJson : public QObject
{
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void readsEveryDepthWithoutExhaustingTheStack();
};

void TestLenientJson::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("value"); // what was read, as compact JSON

    const QString replacement(QChar(0xFFFD));
    const QString bom(QChar(0xFEFF));

    QTest::newRow("plain") << QByteArray(R"({"a":[1,"x",null,true,2.5]})") << true << R"({"a":[1,"x",null,true,2.5]})";
    QTest::newRow("lone high surrogate")
        << QByteArray(R"({"t":"half \ud83d of it"})") << true << R"({"t":"half )" + replacement + R"( of it"})";
    QTest::newRow("lone low surrogate") << QByteArray(R"(["\uDE00x"])") << true << "[\"" + replacement + "x\"]";
    QTest::newRow("high surrogate at the end of the string") << QByteArray(R"(["a\ud83d"])") << true
                                                             << "[\"a" + replacement + "\"]";
    QTest::newRow("two highs, then a low") << QByteArray(R"(["\ud83d\ud83d\ude00"])") << true
                                           << "[\"" + replacement + QString::fromUtf8("😀\"]");
    QTest::newRow("high followed by another escape") << QByteArray(R"(["\ud83d\n"])") << true
                                                     << "[\"" + replacement + "\\n\"]";
    QTest::newRow("pair kept") << QByteArray(R"(["\ud83d\ude00"])") << true << QString::fromUtf8("[\"😀\"]");
    QTest::newRow("escaped backslash before u") << QByteArray(R"(["\\ud83d"])") << true << R"(["\\ud83d"])";
    QTest::newRow("surrogate in a member name") << QByteArray(R"({"\udc00":1})") << true << "{\"" + replacement + "\":1}";
    QTest::newRow("bytes that are not UTF-8") << QByteArray("{\"t\":\"caf\xff\xfe\"}") << true
                                              << "{\"t\":\"caf" + replacement + replacement + "\"}";
    QTest::newRow("U+FEFF kept in strings of text that is not UTF-8")
        << QByteArray("\xEF\xBB\xBF[\"\xEF\xBB\xBF" "a\xff\"]") << true << "[\"" + bom + "a" + replacement + "\"]";
    QTest::newRow("nested to the limit") << nested(LenientJson::maxDepth) << true
                                         << QString::fromLatin1(nested(LenientJson::maxDepth));
    QTest::newRow("one level too deep: the innermost left out")
        << nested(LenientJson::maxDepth + 1) << false << QString::fromLatin1(nested(LenientJson::maxDepth));
    QTest::newRow("too deep among members that are read")
        << QByteArray(R"({"a":1,"deep":)" + nested(2000, "7") + R"(,"b":"after"})") << false
        << R"({"a":1,"b":"after","deep":)" + QString::fromLatin1(nested(LenientJson::maxDepth - 1)) + "}";
    QTest::newRow("cut off: what came before, open containers too")
        << QByteArray(R"({"type":"result","result":"done","usage":{"input_tokens":3,"output)") << false
        << R"({"result":"done","type":"result","usage":{"input_tokens":3}})";
    QTest::newRow("invalid escape") << QByteArray(R"({"type":"x","a":"b\q"})") << false << R"({"type":"x"})";
    QTest::newRow("surrogate escape cut short") << QByteArray(R"(["ok","\ud8"])") << false << R"(["ok"])";
    QTest::newRow("text after the value") << QByteArray(R"({"a":1} {"b":2})") << false << R"({"a":1})";
    QTest::newRow("a NUL byte after the value") << QByteArray(R"({"a":1})" "\0" R"({"b":2})", 15) << false << R"({"a":1})";
    QTest::newRow("not JSON") << QByteArray("Error: something") << false << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
}

void TestLenientJson::read()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, complete);
    QFETCH(QString, value);

    const std::string_view view(text.constData(), size_t(text.size()));
    const LenientJson::Reading reading = LenientJson::read(view);
    QCOMPARE(reading.complete, complete);
    QCOMPARE(written(reading.value), value);
    const json parsed = LenientJson::parse(view);
    QCOMPARE(parsed.is_discarded(), !complete);
    if (complete)
        QCOMPARE(written(parsed), value);
}

void TestLenientJson::readsEveryDepthWithoutExhaustingTheStack()
{
    // What was read is copied and written out by its users, which recurse.
    for (const int depth : {100000, 2000000}) {
        const QByteArray text = R"({"type":"control_request","request":{"input":)" + nested(depth) + "}}";
        const LenientJson::Reading reading = LenientJson::read(std::string_view(text.constData(), size_t(text.size())));
        QVERIFY(!reading.complete);
        const json copy = reading.value;
        const QByteArray kept = R"({"request":{"input":)" + nested(LenientJson::maxDepth - 2) + R"(},"type":"control_request"})";
        QCOMPARE(QByteArray::fromStdString(copy.dump()), kept);
    }
}

QTEST_GUILESS_MAIN(TestLenientJson)
#include "tst_lenientjson.moc"
