// claude's Markdown as Telegram text with entities, and the cutting of such a
// text into messages.

#include "telegram/MarkdownEntities.h"
#include "telegram/TelegramText.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// "type offset+length" and the language or address: one entity per line of a
// table, readable in a failure.
QStringList described(const QList<TgMessageEntity> &entities)
{
    QStringList lines;
    for (const TgMessageEntity &entity : entities) {
        QString line = QStringLiteral("%1 %2+%3").arg(entity.type).arg(entity.offset).arg(entity.length);
        if (entity.language)
            line += QLatin1Char(' ') + *entity.language;
        if (entity.url)
            line += QLatin1Char(' ') + *entity.url;
        lines << line;
    }
    return lines;
}

// What Telegram would refuse or show broken: an entity past the text, or one
// that begins or ends between the halves of a surrogate pair.
QString brokenEntity(const FormattedText &piece)
{
    const auto splitsPair = [&](qsizetype at) {
        return at > 0 && at < piece.text.size() && piece.text.at(at).isLowSurrogate();
    };
    for (const TgMessageEntity &entity : piece.entities) {
        if (entity.offset < 0 || entity.length <= 0 || entity.end() > piece.text.size() || splitsPair(entity.offset)
            || splitsPair(entity.end()))
            return described({entity}).first();
    }
    return QString();
}

QString lines(const QString &line, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += line + QLatin1Char('\n');
    return text;
}

} // namespace

class TestMarkdownEntities : public QObject
{
    Q_OBJECT

private slots:
    void fromMarkdown_data();
    void fromMarkdown();
    void sliceNeverHalvesACharacter();
    void splitKeepsEntitiesWithTheirText_data();
    void splitKeepsEntitiesWithTheirText();
};

void TestMarkdownEntities::fromMarkdown_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entities");

    QTest::newRow("plain text unchanged")
        << "Done. 2 * 3 = 6, my_func_name and C:\\temp\\x.txt; see #12 <b>"
        << "Done. 2 * 3 = 6, my_func_name and C:\\temp\\x.txt; see #12 <b>" << QStringList{};
    QTest::newRow("list bullets and unclosed markers stay")
        << "* one\n* two **not closed _nor this" << "* one\n* two **not closed _nor this" << QStringList{};

    // Emphasis.
    QTest::newRow("bold") << "a **b** c" << "a b c" << QStringList{"bold 2+1"};
    QTest::newRow("italic, both markers") << "*x* and _y_" << "x and y" << QStringList{"italic 0+1", "italic 6+1"};
    QTest::newRow("bold italic") << "***x***" << "x" << QStringList{"bold 0+1", "italic 0+1"};
    QTest::newRow("italic inside bold")
        << "**bold *it* end**" << "bold it end" << QStringList{"bold 0+11", "italic 5+2"};
    QTest::newRow("bold inside italic") << "*a **b** c*" << "a b c" << QStringList{"italic 0+5", "bold 2+1"};
    QTest::newRow("underscores inside words are letters")
        << "_see max_retries_" << "see max_retries" << QStringList{"italic 0+15"};
    QTest::newRow("underscores of paths and bare addresses are letters")
        << "(_in /tmp/_build_/ and https://x.org/_a_*b*_)" << "(in /tmp/_build_/ and https://x.org/_a_*b*)"
        << QStringList{"italic 1+41"};

    // Code.
    QTest::newRow("inline code") << "run `ls -la` now" << "run ls -la now" << QStringList{"code 4+6"};
    QTest::newRow("markers inside code stay")
        << "`**kwargs` and `_x_`" << "**kwargs and _x_" << QStringList{"code 0+8", "code 13+3"};
    QTest::newRow("double backticks around a backtick") << "`` a`b ``" << "a`b" << QStringList{"code 0+3"};
    QTest::newRow("emphasis does not close inside code")
        << "*a `*` b*" << "a * b" << QStringList{"italic 0+5", "code 2+1"};
    QTest::newRow("fenced block with language, fence lines go")
        << "Intro\n```python\nprint(1)\n```\nDone" << "Intro\nprint(1)\nDone" << QStringList{"pre 6+8 python"};
    QTest::newRow("fence without language") << "```\nx = 1\n```" << "x = 1" << QStringList{"pre 0+5"};
    QTest::newRow("empty block leaves nothing") << "a\n```\n```\nb" << "a\nb" << QStringList{};
    QTest::newRow("unclosed fence runs to the end")
        << "Look:\n```js\nlet a = 1;\n" << "Look:\nlet a = 1;\n" << QStringList{"pre 6+10 js"};
    QTest::newRow("shorter fence inside a longer one is code")
        << "````markdown\n```js\nx\n```\n````" << "```js\nx\n```" << QStringList{"pre 0+11 markdown"};
    QTest::newRow("backtick fence inside a tilde block is code")
        << "~~~\n```\n~~~\nafter" << "```\nafter" << QStringList{"pre 0+3"};
    QTest::newRow("Markdown inside a block stays as written")
        << "```\n**a** _b_ `c`\n# not a heading\n> not a quote\n[x](https://a.org)\n```"
        << "**a** _b_ `c`\n# not a heading\n> not a quote\n[x](https://a.org)" << QStringList{"pre 0+62"};
    QTest::newRow("indented fence: its indentation goes, the code's stays")
        << "  ```sh\n  ls\n    cd x\n  ```" << "ls\n  cd x" << QStringList{"pre 0+9 sh"};
    QTest::newRow("three backticks with more on the line are inline code")
        << "use ```a``` here" << "use a here" << QStringList{"code 4+1"};

    // Headings.
    QTest::newRow("headings become bold lines")
        << "# Title\ntext\n### Sub ###\n#hashtag" << "Title\ntext\nSub\n#hashtag" << QStringList{"bold 0+5", "bold 11+3"};
    QTest::newRow("heading holding code")
        << "## The `main` loop" << "The main loop" << QStringList{"bold 0+13", "code 4+4"};
    QTest::newRow("heading already bold is bold once")
        << "## **Summary** *now*" << "Summary now" << QStringList{"bold 0+11", "italic 8+3"};

    // Links.
    QTest::newRow("link") << "See [the docs](https://example.com/a)." << "See the docs."
                          << QStringList{"text_link 4+8 https://example.com/a"};
    QTest::newRow("link whose text has brackets and address parentheses")
        << "[array[0] docs](https://en.wikipedia.org/wiki/Array_(data_structure))!" << "array[0] docs!"
        << QStringList{"text_link 0+13 https://en.wikipedia.org/wiki/Array_(data_structure)"};
    QTest::newRow("bold inside a link; code there is its text")
        << "[**new** `api`](https://x.org)" << "new api" << QStringList{"text_link 0+7 https://x.org", "bold 0+3"};
    QTest::newRow("links Telegram refuses stay as written")
        << "[main.cpp](src/main.cpp) [app](http://localhost:3000) [top](#top)"
        << "[main.cpp](src/main.cpp) [app](http://localhost:3000) [top](#top)" << QStringList{};

    // Offsets count UTF-16 units: an emoji is two, and so is every other
    // character outside the Basic Multilingual Plane.
    QTest::newRow("emoji before an entity") << "🎉 **done**" << "🎉 done" << QStringList{"bold 3+4"};
    QTest::newRow("characters outside the BMP before code")
        << QString::fromUtf8("\xF0\xA0\x9C\x8E\xF0\x9D\x94\x98 `x`") << QString::fromUtf8("\xF0\xA0\x9C\x8E\xF0\x9D\x94\x98 x")
        << QStringList{"code 5+1"};
    QTest::newRow("emoji with a skin tone inside bold") << "**👍🏽 ok**" << "👍🏽 ok" << QStringList{"bold 0+7"};
    QTest::newRow("emoji before a block")
        << "✅🚀\n```\nx\n```" << "✅🚀\nx" << QStringList{"pre 4+1"};

    QTest::newRow("an answer of the real CLI")
        << "Here is **the** helper:\n\n```python\ndef add(a, b):\n    return a + b\n```\n\nCall `add(1, 2)` to get 3."
        << "Here is the helper:\n\ndef add(a, b):\n    return a + b\n\nCall add(1, 2) to get 3."
        << QStringList{"bold 8+3", "pre 21+31 python", "code 59+9"};
    QTest::newRow("quote markers go, as in plain answers")
        << "> quoted **b**\n>tight" << "quoted b\ntight" << QStringList{"bold 7+1"};
}

void TestMarkdownEntities::fromMarkdown()
{
    QFETCH(QString, markdown);
    QFETCH(QString, text);
    QFETCH(QStringList, entities);

    const FormattedText formatted = MarkdownEntities::fromMarkdown(markdown);
    QCOMPARE(formatted.text, text);
    QCOMPARE(described(formatted.entities), entities);
    QCOMPARE(brokenEntity(formatted), QString());
}

void TestMarkdownEntities::sliceNeverHalvesACharacter()
{
    // The last units of a long text, as a preview shows them: a cut inside
    // an emoji moves to its edge, and the bold around it is kept.
    const FormattedText whole = MarkdownEntities::fromMarkdown(QStringLiteral("a**😀b😀**"));
    QCOMPARE(whole.text.size(), 6);
    const FormattedText tail = whole.slice(2, 6);
    QCOMPARE(tail.text, QStringLiteral("b😀"));
    QCOMPARE(described(tail.entities), QStringList{"bold 0+3"});
    const FormattedText head = whole.slice(0, 5);
    QCOMPARE(head.text, QStringLiteral("a😀b"));
    QCOMPARE(described(head.entities), QStringList{"bold 1+3"});
}

void TestMarkdownEntities::splitKeepsEntitiesWithTheirText_data()
{
    QTest::addColumn<QString>("markdown");
    // Per piece: its length, then its entities.
    QTest::addColumn<QList<qsizetype>>("lengths");
    QTest::addColumn<QList<QStringList>>("entities");

    const QString prose = lines(QString(99, QLatin1Char('p')), 35); // 3500 units
    const QString code = lines(QStringLiteral("    ") + QString(95, QLatin1Char('x')), 10).chopped(1); // 999
    QTest::newRow("a block that fits a message goes whole into the next")
        << prose + "```python\n" + code + "\n```\nend"
        << QList<qsizetype>{3499, 1003} << QList<QStringList>{{}, {"pre 0+999 python"}};

    // 100 units of prose, then a block of 60 lines of 100 units: cut at the
    // last line break within 4000, reopened with its language.
    const QString longCode = lines(QStringLiteral("  ") + QString(97, QLatin1Char('y')), 60).chopped(1); // 5999
    QTest::newRow("a block longer than a message is cut and reopened")
        << QString(99, QLatin1Char('p')) + "\n```cpp\n" + longCode + "\n```"
        << QList<qsizetype>{3999, 2099} << QList<QStringList>{{"pre 100+3899 cpp"}, {"pre 0+2099 cpp"}};

    QTest::newRow("bold across a hard cut")
        << "**" + QString(4500, QLatin1Char('b')) + "**" << QList<qsizetype>{4000, 500}
        << QList<QStringList>{{"bold 0+4000"}, {"bold 0+500"}};

    // 3999 units, then an emoji whose pair would straddle the hard cut.
    QTest::newRow("hard cut before an emoji inside bold")
        << "**" + QString(3999, QLatin1Char('a')) + "😀" + QString(10, QLatin1Char('b')) + "**"
        << QList<qsizetype>{3999, 12} << QList<QStringList>{{"bold 0+3999"}, {"bold 0+12"}};

    QTest::newRow("link cut at a space is a link in both pieces")
        << QString(3990, QLatin1Char('a')) + " [see the docs](https://example.org)"
        << QList<qsizetype>{3998, 4}
        << QList<QStringList>{{"text_link 3991+7 https://example.org"}, {"text_link 0+4 https://example.org"}};
}

void TestMarkdownEntities::splitKeepsEntitiesWithTheirText()
{
    QFETCH(QString, markdown);
    QFETCH(QList<qsizetype>, lengths);
    QFETCH(QList<QStringList>, entities);

    const FormattedText whole = MarkdownEntities::fromMarkdown(markdown);
    const QList<FormattedText> pieces = whole.splitForTelegram();
    QList<qsizetype> pieceLengths;
    QList<QStringList> pieceEntities;
    QString joined;
    for (const FormattedText &piece : pieces) {
        QVERIFY(piece.text.size() <= TelegramText::maxPieceLength);
        QCOMPARE(brokenEntity(piece), QString());
        pieceLengths << piece.text.size();
        pieceEntities << described(piece.entities);
        joined += piece.text;
    }
    QCOMPARE(pieceLengths, lengths);
    QCOMPARE(pieceEntities, entities);

    // Nothing but the white space at the cuts is lost, and the code's own
    // indentation after a cut is kept.
    const auto withoutSpace = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
    QCOMPARE(withoutSpace(joined), withoutSpace(whole.text));
    for (const FormattedText &piece : pieces) {
        for (const TgMessageEntity &entity : piece.entities) {
            if (entity.type == QLatin1String("pre"))
                QVERIFY2(piece.text.mid(entity.offset).startsWith(QLatin1Char(' ')), "the code line keeps its indentation");
        }
    }
}

QTEST_GUILESS_MAIN(TestMarkdownEntities)
#include "tst_markdownentities.moc"
