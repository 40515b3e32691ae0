#include "claude/JsonBytes.h"
#include "claude/SessionLineEditor.h"
#include "claude/UnchangedLineScanner.h"

#include <QTest>

#include <string>
#include <vector>

using Edit = UnchangedLineScanner::Edit;
using Stop = UnchangedLineScanner::Stop;

class TestUnchangedLineScanner : public QObject
{
    Q_OBJECT
private slots:
    void stringStops_data();
    void stringStops();
    void verdicts_data();
    void verdicts();
};

namespace {

const char *reference(const char *p, const char *end)
{
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            break;
    }
    return p;
}

// Where a scan of the line at the start of bytes stops, and how; a scanner
// given bytes up to first, then more each time it asks, when first is set.
struct Verdict
{
    QString kind; // "kept", "edited" (compact, with something to empty), "unsure", or "more" for NeedMore
    qsizetype at;
};

Verdict scanLine(Edit edit, const std::string &bytes, bool plain, size_t first = 0)
{
    UnchangedLineScanner scanner(edit);
    scanner.startLine();
    const char *at = bytes.data();
    size_t window = first ? first : bytes.size();
    for (;;) {
        const Stop stop = plain ? scanner.scanPlain(at, bytes.data() + window) : scanner.scan(at, bytes.data() + window);
        if (stop != Stop::NeedMore || window == bytes.size()) {
            const QString kind = stop == Stop::NeedMore ? "more"
                                 : stop == Stop::Unsure ? "unsure"
                                 : scanner.holdsEdits() ? "edited"
                                                        : "kept";
            return {kind, at - bytes.data()};
        }
        window = std::min(bytes.size(), window + 1 + window % 7);
    }
}

} // namespace

// The vector search and the word-at-a-time one find the same first stop,
// wherever it lies around the 16- and 8-byte steps and the end.
void TestUnchangedLineScanner::stringStops_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("stops");
    QTest::newRow("quote") << int('"') << true;
    QTest::newRow("backslash") << int('\\') << true;
    QTest::newRow("NUL") << 0x00 << true;
    QTest::newRow("line break") << int('\n') << true;
    QTest::newRow("unit separator") << 0x1F << true;
    QTest::newRow("space") << int(' ') << false;
    QTest::newRow("DEL") << 0x7F << false;
    QTest::newRow("first continuation byte") << 0x80 << true;
    QTest::newRow("two-byte lead") << 0xC3 << true;
    QTest::newRow("byte 0xFF") << 0xFF << true;
}

void TestUnchangedLineScanner::stringStops()
{
    QFETCH(int, byte);
    QFETCH(bool, stops);
    for (size_t length = 0; length <= 70; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            // Exactly as long as it is, so that a read past its end shows.
            std::vector<char> bytes(length, 'a');
            if (at < length)
                bytes[at] = char(byte);
            const char *begin = bytes.data();
            const char *end = begin + length;
            const auto found = JsonBytes::findStringStop(begin, end) - begin;
            QCOMPARE(found, reference(begin, end) - begin);
            QCOMPARE(JsonBytes::findStringStopPlain(begin, end) - begin, found);
            QCOMPARE(found, qsizetype(stops && at < length ? at : length));
        }
    }
}

// Each value is put in a line at every offset within a block. The vector
// scan and the plain one agree, however the bytes come in; where they leave
// a line as it is, the editor writes it back byte for byte (or cannot read
// it, and passes it on); where they find a compact line with something to
// empty, the editor's short way gives what its full way gives.
void TestUnchangedLineScanner::verdicts_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("pruning");
    QTest::addColumn<QString>("stubbing");

    const auto both = [](const char *name, const QByteArray &value, const char *verdict) {
        QTest::newRow(name) << value << verdict << verdict;
    };
    both("plain text", R"("hello, world")", "kept");
    both("number, literals, nesting", R"([1.5e3,-0,true,false,null,{"a":[{}]}])", "kept");
    both("escaped quote and backslash", R"("a\"b\\c\\\"d")", "kept");
    both("backslashes before the closing quote", R"("\\\\")", "kept");
    both("short escapes", R"("\b\f\n\r\t")", "kept");
    both("control characters as JSON.stringify escapes them", R"("\u0000\u001b\u001f\u000b\u000e")", "kept");
    both("control escape in upper case", R"("\u001B")", "unsure");
    both("escape of a printable character", R"("\u0041")", "unsure");
    both("escape that has a short form", R"("\u000a")", "unsure");
    both("escaped slash", R"("\/")", "unsure");
    both("escaped surrogate", R"("\ud83d\ude00")", "unsure");
    both("unknown escape", R"("\x41")", "unsure");
    both("tab in a string", "\"a\tb\"", "unsure");
    both("DEL in a string", "\"a\x7f" "b\"", "kept");
    both("space between values", R"({"a": 1})", "unsure");
    both("non-ASCII between values", "[1,\xC3\xA9]", "unsure");
    both("backslash between values", R"([1,\"a"])", "unsure");
    both("two-, three- and four-byte characters", "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\"", "kept");
    both("least and greatest code points of each length",
         "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", "kept");
    both("overlong two bytes", "\"\xC0\x80\"", "unsure");
    both("overlong two bytes, C1", "\"\xC1\xBF\"", "unsure");
    both("overlong three bytes", "\"\xE0\x9F\xBF\"", "unsure");
    both("surrogate", "\"\xED\xA0\x80\"", "unsure");
    both("overlong four bytes", "\"\xF0\x8F\xBF\xBF\"", "unsure");
    both("above U+10FFFF", "\"\xF4\x90\x80\x80\"", "unsure");
    both("byte F5", "\"\xF5\x80\x80\x80\"", "unsure");
    both("lone continuation byte", "\"a\x80z\"", "unsure");
    both("sequence cut by the closing quote", "\"\xE2\x9C\"", "unsure");
    both("sequence cut by ASCII", "\"\xF0\x9F\x98z\"", "unsure");
    both("not JSON, but compact", "nul", "kept");
    both("repeated member name", R"({"a":1,"a":2})", "kept");
    both("long string with escapes and characters",
         "\"" + QByteArray("ab\\n\\\"cd\xC3\xA9" "efg\\\\hij\xE2\x9C\x93klm\\u001bnop").repeated(12) + "\"", "kept");
    QTest::newRow("signature member") << QByteArray(R"({"signature":"x\"y"})") << "edited" << "kept";
    QTest::newRow("newString member") << QByteArray(R"({"newString":""})") << "edited" << "kept";
    QTest::newRow("oldString as a value") << QByteArray(R"(["oldString"])") << "edited" << "kept";
    QTest::newRow("signature in a line not compact") << QByteArray(R"({"signature":"x", "a":1})") << "unsure" << "unsure";
    both("name one letter longer", R"({"signatures":"x","oldStrings":"y"})", "kept");
    const QByteArray attachment(UnchangedLineScanner::attachmentBytes + 1, 'A');
    const QByteArray notAttachment(UnchangedLineScanner::attachmentBytes, 'A');
    QTest::newRow("long data string") << R"({"data":")" + attachment + R"("})" << "kept" << "unsure";
    QTest::newRow("long base64 string") << R"({"base64":")" + attachment + R"("})" << "kept" << "unsure";
    both("data string of the longest length kept", R"({"data":")" + notAttachment + R"("})", "kept");
    both("long string under another name", R"({"date":")" + attachment + R"("})", "kept");
    both("data holding an object", R"({"data":{"type":"hook_progress"},"x":")" + attachment + R"("})", "kept");
}

void TestUnchangedLineScanner::verdicts()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, pruning);
    QFETCH(QString, stubbing);

    SessionLineEditor editor;
    for (const Edit edit : {Edit::Prune, Edit::Stub}) {
        const QString expected = edit == Edit::Prune ? pruning : stubbing;
        for (int pad = 1; pad <= 80; ++pad) {
            const std::string line = R"({")" + std::string(size_t(pad), 'p') + R"(":1,"v":)" + value.toStdString() + "}";
            // The next line follows, long enough for the vector scan to look past the break.
            const std::string bytes = line + '\n' + std::string(100, 'n');
            const Verdict vector = scanLine(edit, bytes, false);
            const Verdict plain = scanLine(edit, bytes, true);
            const QByteArray where = "pad " + QByteArray::number(pad) + (edit == Edit::Prune ? " prune" : " stub");
            QVERIFY2(vector.kind == expected, where + " vector: " + vector.kind.toUtf8());
            QVERIFY2(plain.kind == expected, where + " plain: " + plain.kind.toUtf8());
            if (expected != QLatin1String("unsure")) {
                QCOMPARE(vector.at, qsizetype(line.size()));
                QCOMPARE(plain.at, qsizetype(line.size()));
                QCOMPARE(JsonBytes::firstInvalidUtf8(line), -1);
            }
            ByteSink out;
            if (expected == QLatin1String("kept")) {
                const auto outcome = edit == Edit::Prune ? editor.prune(line, out) : editor.stub(line, out);
                if (outcome.decoded && (edit == Edit::Prune || outcome.isObject))
                    QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), QByteArray::fromStdString(line));
            } else if (expected == QLatin1String("edited")) {
                ByteSink full;
                const auto outcome = editor.pruneCompact(line, out);
                QCOMPARE(outcome.decoded, editor.prune(line, full).decoded);
                QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), QByteArray(full.data(), qsizetype(full.size())));
            }
            // Bytes that come a few at a time, from any first cut on, change nothing.
            if (pad % 9 == 0) {
                for (size_t first = 1; first <= bytes.size(); ++first) {
                    const Verdict pieces = scanLine(edit, bytes, false, first);
                    QVERIFY2(pieces.kind == vector.kind, where + " first " + QByteArray::number(qulonglong(first)));
                    if (expected != QLatin1String("unsure"))
                        QCOMPARE(pieces.at, vector.at);
                }
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestUnchangedLineScanner)
#include "tst_unchangedlinescanner.moc"
