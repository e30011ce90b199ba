// The one wording of caught failures: the plain texts of the program's
// failure types, and the forms its callers word them in.
#include "core/child_process.h"
#include "core/state_error.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/express_common/express_build_errors.h"

#include <QStandardPaths>
#include <QTest>

#include <stdexcept>

// QTest carries data columns as QVariant values, so each type used in addColumn or QFETCH has to
// be known to the meta-type system.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(ErrorTextForm)

class TestErrorText : public QObject
{
    Q_OBJECT

private slots:
    // Test mode makes QStandardPaths answer with separate test locations, so code that looks up a
    // settings path through it does not land in the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void texts_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<ErrorTextForm>("form");
        QTest::addColumn<QString>("text");

        const ErrorTextForm plain;
        // The prefix and the replacement for the unknown text combine: of(42) becomes "Exception:
        // агент не справился".
        const ErrorTextForm answer
            = ErrorTextForm().prefixed(QStringLiteral("Exception: ")).unknownAs(QStringLiteral("агент не справился"));
        // A wording given by wordedBy stands alone. For ProcessStartError the "Exception: " prefix
        // is left off, while an ApiError worded by the same form still gets it.
        const ErrorTextForm named = ErrorTextForm()
                                        .prefixed(QStringLiteral("Exception: "))
                                        .wordedBy(wordingOf<ProcessStartError>([](const ProcessStartError &e) {
                                            return QStringLiteral("Не удалось запустить ") + e.program();
                                        }));
        const ErrorTextForm state = ErrorTextForm().wordedBy(
            wordingOf<StateError>([](const StateError &e) { return QStringLiteral("Стоп: ") + e.message(); }));
        // Takes the error by value under its own deduced type, so make_exception_ptr stores the
        // concrete class. A parameter of a base type would slice it, and the row for derived types
        // would prove nothing.
        const auto of = [](auto error) { return std::make_exception_ptr(error); };

        QTest::newRow("service failure") << of(ApiError(500, QStringLiteral("Сервер упал"))) << plain
                                         << QStringLiteral("Сервер упал");
        // With no message the status fills in, so 502 and a null string read "HTTP 502".
        QTest::newRow("service failure without a message")
            << of(ApiError(502, QString())) << plain << QStringLiteral("HTTP 502");
        QTest::newRow("state error") << of(StateError(QStringLiteral("Проект закрыт"))) << plain
                                     << QStringLiteral("Проект закрыт");
        // Program and reason are joined with a colon; the error number 2 does not show in the
        // text.
        QTest::newRow("program not started")
            << of(ProcessStartError(QStringLiteral("git"), QStringLiteral("нет файла"), 2)) << plain
            << QStringLiteral("git: нет файла");
        QTest::newRow("standard exception") << of(std::runtime_error("сбой")) << plain << QStringLiteral("сбой");
        // A null pointer has to be caught before any rethrow, because std::rethrow_exception has
        // undefined behaviour on null. It reads the same as a thrown value that is no
        // std::exception.
        QTest::newRow("no error") << std::exception_ptr() << plain << QStringLiteral("неизвестная ошибка");
        QTest::newRow("not a standard exception") << of(42) << plain << QStringLiteral("неизвестная ошибка");
        QTest::newRow("prefix on a service failure")
            << of(ApiError(409, QStringLiteral("Занято"))) << answer << QStringLiteral("Exception: Занято");
        QTest::newRow("prefix on the unknown text")
            << of(42) << answer << QStringLiteral("Exception: агент не справился");
        QTest::newRow("own wording is the whole text")
            << of(ProcessStartError(QStringLiteral("frpc"), QStringLiteral("нет доступа"), 13)) << named
            << QStringLiteral("Не удалось запустить frpc");
        QTest::newRow("own wording leaves other types to the plain forms")
            << of(ApiError(404, QStringLiteral("Нет такого"))) << named << QStringLiteral("Exception: Нет такого");
        // ExpressBuildException is handled by the wording registered for StateError, so matching
        // follows catch-by-reference rules, not the exact type.
        QTest::newRow("own wording covers derived types")
            << of(ExpressBuildException(QStringLiteral("нет этапа"))) << state << QStringLiteral("Стоп: нет этапа");
        QTest::newRow("own wording is not asked without an exception")
            << std::exception_ptr() << state << QStringLiteral("неизвестная ошибка");
    }
    void texts()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(ErrorTextForm, form);
        QFETCH(QString, text);
        QCOMPARE(errorText(error, form), text);
    }

    // What a screen keeps of a failure: an ApiError whole, others by text.
    void caughtErrors()
    {
        const CaughtError api = CaughtError::fromException(std::make_exception_ptr(
            ApiError(426, QStringLiteral("Обновите платформу"), QStringLiteral("PLATFORM_BEHIND"))));
        QCOMPARE(api.text, QStringLiteral("Обновите платформу"));
        QCOMPARE(api.apiMessage, std::optional<QString>(QStringLiteral("Обновите платформу")));
        QCOMPARE(api.apiStatus, 426);
        QCOMPARE(api.apiCode, QStringLiteral("PLATFORM_BEHIND"));

        const CaughtError bare = CaughtError::fromException(std::make_exception_ptr(ApiError(503, QString())));
        QCOMPARE(bare.text, QStringLiteral("HTTP 503"));
        // The optional is engaged although the message is empty: text gets the "HTTP 503"
        // fallback, while apiMessage keeps what the service really said. QString compares null and
        // empty as equal, so this check separates "empty message" from "no ApiError", not null
        // from "".
        QCOMPARE(bare.apiMessage, std::optional<QString>(QString()));

        const CaughtError other
            = CaughtError::fromException(std::make_exception_ptr(StateError(QStringLiteral("Нет"))));
        QCOMPARE(other.text, QStringLiteral("Нет"));
        // A disengaged apiMessage is how a caller tells that the failure was not an ApiError.
        QVERIFY(!other.apiMessage);
        // Here null and non-standard errors leave the text empty, unlike errorText, which puts the
        // unknown-error words in their place.
        QVERIFY(CaughtError::fromException({}).text.isEmpty());
        QVERIFY(CaughtError::fromException(std::make_exception_ptr(7)).text.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestErrorText)
#include "tst_error_text.moc"
