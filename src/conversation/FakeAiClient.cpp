/*
 * Answers a prompt without any network. A single-shot timer, owned by the PromptCall, waits the
 * configured time; then the fixed placeholder followed by the prompt is delivered as one chunk per
 * word, and the call finishes with a new uppercase UUID as its response id. A cancel before the
 * timer fires stops the timer, so nothing is delivered.
 */
#include "FakeAiClient.h"

#include <QTimer>
#include <QUuid>

namespace wexo {

const QString FakeAiClient::placeholder = QStringLiteral(
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Proin vitae turpis hendrerit, pellentesque "
    "metus ut, volutpat dui. Duis ornare elementum nisl, non luctus turpis luctus ac. Duis varius mattis "
    "arcu, sed tempus tortor auctor nec. Quisque nibh justo, tempus nec justo quis, vestibulum congue ris"
    "us. Morbi neque nunc, tincidunt vitae elit ut, vehicula tempus metus. In venenatis odio ut nulla lac"
    "inia, at convallis erat bibendum. Mauris sed interdum velit. Nullam nec velit vitae nisl ornare cons"
    "ectetur in eu tortor. Aliquam nunc nunc, pulvinar eu consequat cursus, vulputate eget lorem. Maecena"
    "s vitae consequat massa. Integer purus augue, iaculis et sapien ullamcorper, gravida consectetur aug"
    "ue. Pellentesque consectetur ornare sem, id sollicitudin leo placerat at. Mauris nec eros vel magna "
    "congue rhoncus at a nisi. Cras libero ex, rutrum vitae sodales non, luctus posuere lacus. Donec id v"
    "enenatis odio, hendrerit ultrices nunc. Sed aeos. In imperdiet sagittis lectus ut varius. Praesent a"
    " nunc et leo tincidunt condimentum in eget quam. Ut tincidunt lobortis metus quis mollis. Morbi soda"
    "les interdum consequat. Quisque mi urna, mollis id sapien a, dapibus tristique enim. Aenean et liber"
    "o vel metus consequat dapibus ut eget magna.: ");

FakeAiClient::FakeAiClient(std::chrono::milliseconds wait)
    : m_wait(wait) {}

std::shared_ptr<PromptCall> FakeAiClient::sendPrompt(const QString& prompt, const std::optional<QString>&,
                                                     const std::optional<QString>&,
                                                     PromptCall::ChunkHandler onChunk,
                                                     PromptCall::OutcomeHandler onOutcome) {
    auto call = std::make_shared<PromptCall>(std::move(onChunk), std::move(onOutcome));
    // Parenting to the call deletes the timer along with the call.
    auto* wait = new QTimer(call.get());
    wait->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the wait is never shorter than asked.
    wait->setTimerType(Qt::PreciseTimer);
    wait->setInterval(m_wait);
    QObject::connect(call.get(), &PromptCall::cancelRequested, wait, &QTimer::stop);
    // The call is this connection's context object, so the connection ends when the call is
    // destroyed. All chunks and the finish are delivered within this one timer event.
    QObject::connect(wait, &QTimer::timeout, call.get(), [call = call.get(), prompt] {
        // Split at U+0020 only: tabs and line breaks stay inside words.
        const QStringList words = (placeholder + prompt).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            // A chunk handler may cancel the call; after that no later word is delivered and the
            // call is not finished.
            if (!call->isActive())
                return;
            call->deliverChunk(word + QLatin1Char(' '));
        }
        // Runs only when the loop completed without a cancel.
        call->finish(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    });
    wait->start();
    return call;
}

} // namespace wexo
