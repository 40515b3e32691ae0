#include "CoroutineShapes.h"

#include <QTest>

class TestCoroutineShapes : public QObject
{
    Q_OBJECT

private slots:
    void find_data();
    void find();
};

void TestCoroutineShapes::find_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<int>>("lines"); // of the awaits found

    // The shapes GCC 12 gets wrong.
    QTest::newRow("await as the whole if condition") << "if (co_await t())\n    go();" << QList<int>{1};
    QTest::newRow("await after && in an if") << "if (p && co_await t())" << QList<int>{1};
    QTest::newRow("negated await in an if") << "if (!co_await prepare(chat) || !self)\n    co_return;" << QList<int>{1};
    QTest::newRow("declaration in an if condition") << "if (const auto failure = co_await failureOf(stop()))" << QList<int>{1};
    QTest::newRow("await in an if's init statement") << "if (auto x = co_await t(); x > 0)" << QList<int>{1};
    QTest::newRow("else if") << "if (a) {\n} else if (co_await t()) {\n}" << QList<int>{2};
    QTest::newRow("condition over two lines") << "if (ready\n    && co_await t())" << QList<int>{2};
    QTest::newRow("while condition") << "while (co_await next())\n    ++n;" << QList<int>{1};
    QTest::newRow("do-while condition") << "do {\n    ++n;\n} while (co_await more());" << QList<int>{3};
    QTest::newRow("await in both branches of ?:") << "x = c ? co_await a()\n      : co_await b();" << QList<int>{1, 2};
    QTest::newRow("await in the condition of ?:") << "const int x = co_await a() ? 1 : 2;" << QList<int>{1};
    QTest::newRow("await in a nested conditional") << "x = a ? b : c ? co_await d() : e;" << QList<int>{1};
    QTest::newRow("co_return of a conditional") << "co_return ok ? co_await a() : 0;" << QList<int>{1};
    QTest::newRow("conditional as a call argument") << "f(x, ok ? co_await a() : b);" << QList<int>{1};

    // What is fine.
    QTest::newRow("await in a local, then the if") << "const bool ok = co_await t();\nif (ok)\n    go();" << QList<int>{};
    QTest::newRow("await in the body of an if")
        << "if (ok)\n    co_await t();\nif (ok) {\n    x = co_await t();\n}\nwhile (n--) co_await t();" << QList<int>{};
    QTest::newRow("await in a comment") << "// if (co_await t())\n/* while (co_await x())\n */ go();" << QList<int>{};
    QTest::newRow("await in a string") << "log(\"if (co_await t()) ?\");" << QList<int>{};
    QTest::newRow("await in a raw string") << "auto s = R\"js(if (co_await t()) \" x ? y : z)js\";" << QList<int>{};
    QTest::newRow("quote in a character literal") << "if (c == '\"') co_await t();\nif (d == '\\'') co_await t();"
                                                  << QList<int>{};
    QTest::newRow("digit separators") << "n = 1'000'000;\nif (n > 0) co_await t();\nc = 'a';" << QList<int>{};
    QTest::newRow("await in a lambda's body inside a condition")
        << "if (std::any_of(v.begin(), v.end(), [](int) -> Task<> { co_await t(); }))" << QList<int>{};
    QTest::newRow("conditional beside an await") << "const int x = co_await a();\nconst int y = x ? 1 : 2;\nf(co_await a(), b ? c : d);"
                                                 << QList<int>{};
    QTest::newRow("scope operators are not the colon")
        << "x = a ? Foo::bar() : Foo::baz();\nco_await t();\ncase 1: co_await t();" << QList<int>{};
    QTest::newRow("label after a conditional") << "y = a ? b : c;\nswitch (k) {\ncase 2: co_await t(); break;\n}" << QList<int>{};
}

void TestCoroutineShapes::find()
{
    QFETCH(QString, source);
    QFETCH(QList<int>, lines);

    const QByteArray bytes = source.toUtf8();
    QList<int> found;
    for (const auto &finding : CoroutineShapes::find(std::string_view(bytes.constData(), size_t(bytes.size()))))
        found << finding.line;
    QCOMPARE(found, lines);
}

QTEST_GUILESS_MAIN(TestCoroutineShapes)
#include "tst_coroutineshapes.moc"
