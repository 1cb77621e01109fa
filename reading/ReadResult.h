// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "CardType.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tessvik {

// The steps of a read, in the order they run.
enum class ReadStep {
    None, // no step ran: no port was chosen
    Find,
    Select,
    Read,
    Fields,
    Photo,
    Fingerprint,
    AppendedAddress,
    Done, // the elapsed time was logged
};

// "find", "select", "read", "fields", "photo", "fingerprint",
// "appended_address"; stable, for scripts.
const char *stepName(ReadStep step);

// Why a step failed, in stable terms and in words.
struct StepFailure
{
    ReadStep step = ReadStep::None;
    std::optional<std::int32_t> status; // the library's status, when a library call failed
    QString code;                       // no_card, timeout, reader_failure, ...
    QString message;                    // the window's text for it, or the error's text
    QString detail;                     // the reader library's own reason, when it gives one
};

// What the photo step did.
struct PhotoResult
{
    std::optional<std::int32_t> decoderStatus; // GetBmp's answer, when it was called
    std::optional<StepFailure> failure;
};

// What one read did, step by step. Optional members are empty when their
// step did not run.
struct ReadResult
{
    ReadStep step = ReadStep::None; // the step under way, or Done
    std::optional<StepFailure> failure;

    std::optional<std::int32_t> findStatus;
    std::optional<std::int32_t> selectStatus;
    std::optional<std::int32_t> readStatus;
    std::optional<CardType> cardType; // when the base read delivered a text block
    std::optional<PhotoResult> photo;
    std::optional<std::int32_t> fingerprintStatus;
    std::optional<std::uint32_t> fingerprintLength; // as logged: cut to the buffer
    std::optional<std::int32_t> appendedStatus;

    bool ok() const { return step == ReadStep::Done && !failure; }
    // A fingerprint read that succeeded on a card that holds no fingerprint data.
    bool noFingerprintData() const;
    // An appended-address read on a card that holds no appended address.
    bool noAppendedAddress() const;
};

// What a read's find said of the card. In the re-read build a find's 128 is
// only "no new card": the select after it answers for a card left on the
// reader (144 or 129: there; 128: none).
enum class CardPresence {
    Card,       // a card is there: the steps after the answer make a read
    NoCard,     // the reader answered that no card is there
    Unanswered, // any other answer (-1, -2, 1, 2, a reader status), or no find at all
};
CardPresence cardPresence(BuildVariant variant, const ReadResult &result);

// The failure of a reader call that answered status, for the step that made it.
StepFailure readerFailure(ReadStep step, std::int32_t status, const QString &message);

} // namespace tessvik
