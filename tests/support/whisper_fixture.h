#pragma once
// Parts for the local recognition tests: a tiny untrained speech model in
// whisper.cpp's ggml layout (one encoder and one decoder layer of width 64,
// multilingual vocabulary size, F16 weights, all zero: about 8 MB, loads and
// runs, says "да" over and over), and the real whisper-cli that scripts/test
// builds into the build folder (NOLVA_WHISPER_DIR, default <build>/whisper).
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace whisper_fixture {

// Writes the model; false when the file cannot be written.
inline bool writeTinyModel(const QString &path)
{
    constexpr qint32 width = 64, vocab = 51865, audioCtx = 1500, textCtx = 32, mels = 80;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    auto ints = [&](std::initializer_list<qint32> values) {
        for (qint32 v : values)
            out << v;
    };
    auto zeros = [&](qint64 bytes) {
        const QByteArray block(64 * 1024, '\0');
        for (; bytes > 0; bytes -= block.size())
            out.writeRawData(block.constData(), int(std::min<qint64>(bytes, block.size())));
    };
    out << quint32(0x67676d6c);
    // vocabulary, audio context, width, heads, layers; the same for text; mels, F16
    ints({vocab, audioCtx, width, 1, 1, textCtx, width, 1, 1, mels, 1});
    ints({mels, 201});
    zeros(qint64(mels) * 201 * 4);
    // The ordinary tokens; the first is the blank the decoder suppresses.
    ints({50257});
    for (int i = 0; i < 50257; ++i) {
        const QByteArray text = i == 0 ? QByteArray(" ") : QByteArray(" да");
        ints({qint32(text.size())});
        out.writeRawData(text.constData(), int(text.size()));
    }
    auto tensor = [&](const QByteArray &name, std::initializer_list<qint32> shape, bool f16) {
        ints({qint32(shape.size()), qint32(name.size()), f16 ? 1 : 0});
        qint64 count = 1;
        for (qint32 n : shape) {
            out << n;
            count *= n;
        }
        out.writeRawData(name.constData(), int(name.size()));
        zeros(count * (f16 ? 2 : 4));
    };
    auto block = [&](const QByteArray &prefix, bool cross) {
        tensor(prefix + "mlp_ln.weight", {width}, false);
        tensor(prefix + "mlp_ln.bias", {width}, false);
        tensor(prefix + "mlp.0.weight", {width, 4 * width}, true);
        tensor(prefix + "mlp.0.bias", {4 * width}, false);
        tensor(prefix + "mlp.2.weight", {4 * width, width}, true);
        tensor(prefix + "mlp.2.bias", {width}, false);
        for (const QByteArray &attn : cross ? QList<QByteArray>{"attn", "cross_attn"} : QList<QByteArray>{"attn"}) {
            tensor(prefix + attn + "_ln.weight", {width}, false);
            tensor(prefix + attn + "_ln.bias", {width}, false);
            tensor(prefix + attn + ".query.weight", {width, width}, true);
            tensor(prefix + attn + ".query.bias", {width}, false);
            tensor(prefix + attn + ".key.weight", {width, width}, true);
            tensor(prefix + attn + ".value.weight", {width, width}, true);
            tensor(prefix + attn + ".value.bias", {width}, false);
            tensor(prefix + attn + ".out.weight", {width, width}, true);
            tensor(prefix + attn + ".out.bias", {width}, false);
        }
    };
    tensor("encoder.positional_embedding", {width, audioCtx}, false);
    tensor("encoder.conv1.weight", {3, mels, width}, true);
    tensor("encoder.conv1.bias", {1, width}, false);
    tensor("encoder.conv2.weight", {3, width, width}, true);
    tensor("encoder.conv2.bias", {1, width}, false);
    tensor("encoder.ln_post.weight", {width}, false);
    tensor("encoder.ln_post.bias", {width}, false);
    block("encoder.blocks.0.", false);
    tensor("decoder.positional_embedding", {width, textCtx}, false);
    tensor("decoder.token_embedding.weight", {width, vocab}, true);
    tensor("decoder.ln.weight", {width}, false);
    tensor("decoder.ln.bias", {width}, false);
    block("decoder.blocks.0.", true);
    file.close();
    return out.status() == QDataStream::Ok && file.error() == QFileDevice::NoError;
}

inline QString realDir()
{
    const QString set = qEnvironmentVariable("NOLVA_WHISPER_DIR");
    return set.isEmpty() ? QStringLiteral(NOLVA_BUILD_DIR "/whisper") : set;
}

// The built whisper-cli, "" when there is none.
inline QString realProgram()
{
    const QString path = realDir() + QStringLiteral("/bin/whisper-cli");
    return QFileInfo(path).isExecutable() ? path : QString();
}

// Why there is no built whisper-cli.
inline QString missingReason()
{
    QFile reason(realDir() + QStringLiteral("/install-failed.txt"));
    if (reason.open(QIODevice::ReadOnly))
        return QStringLiteral("whisper-cli was not built: ") + QString::fromUtf8(reason.readAll()).trimmed();
    return QStringLiteral("whisper-cli was not built (scripts/test builds it into ") + realDir()
        + QStringLiteral("/bin)");
}

} // namespace whisper_fixture
