// Times hub searches, one after another, against the hub HF_ENDPOINT names (run_search.sh starts the
// local test hub): the median and the fastest of ROUNDS searches for "corvid", each from the request to
// its decoded results.
//
//   HF_ENDPOINT=http://127.0.0.1:PORT bench_hub_search [ROUNDS]        (default 200)

#include "hub/HuggingFaceAPI.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

#include <algorithm>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = std::max(1, app.arguments().value(1, QStringLiteral("200")).toInt());
    std::vector<double> times;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        SearchCall* call = HuggingFaceAPI::searchModels(QStringLiteral("corvid"), 30);
        QObject::connect(call, &SearchCall::finished, &loop, [&](const SearchOutcome& outcome) {
            if (!outcome || outcome.value().isEmpty())
                ++failures;
            loop.quit();
        });
        loop.exec();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    QTextStream(stdout) << "hub search: median " << QString::number(times[times.size() / 2], 'f', 2) << " ms, fastest "
                        << QString::number(times.front(), 'f', 2) << " ms over " << rounds << " searches, " << failures
                        << " failed\n";
    return failures == 0 ? 0 : 1;
}
