// Reading a child's output: throughput of OutputLineReader for one line of many
// megabytes (claude prints pasted images and long tool results as one line) and
// for many short lines, both in pipe-sized chunks that cut characters apart.
// The figure for the long line must stay close to the short-line one: a reader
// that re-scans its buffer on every chunk falls off by orders of magnitude.

#include "claude/OutputLineReader.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

double megabytesPerSecond(const QByteArray &data, qsizetype chunk, qsizetype *lineCount)
{
    QElapsedTimer timer;
    timer.start();
    OutputLineReader reader;
    qsizetype lines = 0;
    for (qsizetype at = 0; at < data.size(); at += chunk)
        lines += reader.feed(QByteArrayView(data).sliced(at, std::min(chunk, data.size() - at))).size();
    lines += reader.finish().size();
    *lineCount = lines;
    const double seconds = std::max<qint64>(timer.nsecsElapsed(), 1) / 1e9;
    return data.size() / (1024.0 * 1024.0) / seconds;
}

} // namespace

int main()
{
    const qsizetype megabytes = 64;
    const qsizetype chunk = 65536 - 1; // odd size: multi-byte characters get split

    QByteArray oneLine = QByteArray("{\"type\":\"result\",\"result\":\"");
    const QByteArray text("base64+data/é€😀 ");
    while (oneLine.size() < megabytes * 1024 * 1024)
        oneLine += text;
    oneLine += "\"}\n";

    QByteArray manyLines;
    const QByteArray line("{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"é€😀\"}]}}\n");
    while (manyLines.size() < megabytes * 1024 * 1024)
        manyLines += line;

    qsizetype lines = 0;
    const double single = megabytesPerSecond(oneLine, chunk, &lines);
    std::printf("one line of %lld MB in %lld-byte chunks: %.0f MB/s (%lld line)\n",
                static_cast<long long>(oneLine.size() >> 20), static_cast<long long>(chunk), single,
                static_cast<long long>(lines));
    const double many = megabytesPerSecond(manyLines, chunk, &lines);
    std::printf("%lld short lines (%lld MB): %.0f MB/s\n", static_cast<long long>(lines),
                static_cast<long long>(manyLines.size() >> 20), many);
    const double small = megabytesPerSecond(oneLine.left(8 * 1024 * 1024), 512, &lines);
    std::printf("one line of 8 MB in 512-byte chunks: %.0f MB/s\n", small);
    return 0;
}
