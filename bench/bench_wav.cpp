// The WAV routines on long recordings, each beside a plain read of the same
// bytes in the same run: the header repair of a 1 GB float-labelled file
// (target 10 ms), the preparation job on a 60-minute track (target 1 s,
// and no event-loop stall above 16 ms while it runs on its worker), and
// the length of a WAV from its header (target 50 µs a call).
#include "bench_report.h"
#include "services/voice/audio_playback.h"
#include "services/voice/wav_tools.h"
#include "support/await.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int rounds = 5;

QByteArray header(quint16 tag, quint16 bits, quint32 dataBytes)
{
    QByteArray out("RIFF");
    const auto u32 = [&out](quint32 v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&out](quint16 v) { out.append(reinterpret_cast<const char *>(&v), 2); };
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(tag);
    u16(1);
    u32(16000);
    u32(16000 * bits / 8);
    u16(bits / 8);
    u16(bits);
    out.append("data");
    u32(dataBytes);
    return out;
}

QByteArray speech(qint64 samples)
{
    QByteArray out(samples * 2, Qt::Uninitialized);
    auto *p = reinterpret_cast<qint16 *>(out.data());
    for (qint64 i = 0; i < samples; ++i)
        p[i] = qint16(9000 * std::sin(double(i) * 0.05) + double(i % 5) * 17);
    return out;
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

template<typename F>
double bestOf(F work)
{
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, msSince(timer));
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    bool met = true;

    // 1 GB, float label, PCM only in the sample window (sparse elsewhere).
    const QString huge = dir.filePath("huge.wav");
    const qint64 hugeLength = 1LL << 30;
    const QByteArray floatHead = header(3, 32, quint32(hugeLength - 44));
    {
        QFile f(huge);
        f.open(QIODevice::WriteOnly);
        f.write(floatHead);
        f.resize(hugeLength);
        const qint64 available = hugeLength - 44;
        f.seek(44 + (available - 262144) / 2 / 4 * 4);
        f.write(speech(131072));
    }
    const auto relabel = [&] {
        QFile f(huge);
        f.open(QIODevice::ReadWrite);
        f.write(floatHead);
    };
    double repair = 1e18;
    for (int i = 0; i < rounds; ++i) {
        relabel();
        QElapsedTimer timer;
        timer.start();
        if (!Wav::repairMislabeledWav(huge))
            std::printf("repair did not happen\n");
        repair = std::min(repair, msSince(timer));
    }
    const double plainRepair = bestOf([&] {
        QFile f(huge);
        f.open(QIODevice::ReadOnly);
        f.read(65536);
        f.seek(44 + (hugeLength - 44 - 262144) / 2 / 4 * 4);
        f.read(262144);
    });
    met &= bench::report({"repairMislabeledWav 1 GB", repair, plainRepair, "ms", 10});

    // A 60-minute 16 kHz mono track (about 115 MB).
    const QString track = dir.filePath("track.wav");
    {
        const QByteArray samples = speech(16000LL * 3600);
        QFile f(track);
        f.open(QIODevice::WriteOnly);
        f.write(header(1, 16, quint32(samples.size())));
        f.write(samples);
    }
    const double prepare = bestOf([&] { QFile::remove(Wav::prepareRecording(track).paddedCopy); });
    const double plainPrepare = bestOf([&] {
        QFile f(track);
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        QFile out(dir.filePath("copy.wav"));
        out.open(QIODevice::WriteOnly);
        out.write(all);
    });
    met &= bench::report({"preparation job, 60-minute track", prepare, plainPrepare, "ms", 1000});

    // The event loop while the job runs on its worker: the longest gap
    // between ticks of a 1 ms timer.
    double stall = 0;
    QElapsedTimer gap;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        stall = std::max(stall, msSince(gap));
        gap.restart();
    });
    gap.start();
    tick.start();
    const Wav::Prepared prepared = awaitTask(Wav::prepareRecordingInBackground(track), 60000);
    tick.stop();
    QFile::remove(prepared.paddedCopy);
    met &= bench::report({"event-loop stall during the preparation job", stall, 1, "ms", 16});

    // The length of a recording from its header.
    constexpr int calls = 2000;
    const double duration = bestOf([&] {
                                for (int i = 0; i < calls; ++i)
                                    AudioPlayback::wavDuration(track);
                            })
        * 1000 / calls;
    const double plainDuration = bestOf([&] {
                                     for (int i = 0; i < calls; ++i) {
                                         QFile f(track);
                                         f.open(QIODevice::ReadOnly);
                                         f.read(44);
                                     }
                                 })
        * 1000 / calls;
    met &= bench::report({"wavDuration", duration, plainDuration, "us", 50});
    return met ? 0 : 1;
}
