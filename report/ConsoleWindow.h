// SPDX-License-Identifier: MIT
#pragma once

#include "BitmapFile.h"
#include "WindowOperations.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tessvik::report {

// The window operations of a read, kept for the command line's output.
class ConsoleWindow final : public WindowOperations
{
public:
    // Forgets the previous read.
    void startRead();

    void showInformation(const QString &text, const QString &caption) override;
    void appendLogLine(const QString &text) override;
    void setFieldLabel(FieldLabel label, const QString &text) override;
    // Loads the file as the window would (a ".bmp" as a bitmap); throws
    // CommandError when it cannot.
    void showPhoto(const QString &path) override;
    void clearPhoto() override;
    void scrollLogToEnd() override {}
    void showCardType(CardType type) override { m_cardType = type; }

    const QStringList &log() const { return m_log; }
    // The labels this read set, in the order it set them.
    const std::map<FieldLabel, QString> &labels() const { return m_labels; }
    const QString &photo() const { return m_photo; }
    // The picture of the photo shown, as loaded when the read showed it.
    const std::optional<RgbImage> &photoImage() const { return m_photoImage; }
    const std::optional<CardType> &cardType() const { return m_cardType; }
    // Whether the read showed or cleared the photo; otherwise the window keeps
    // the one it had.
    bool photoChanged() const { return m_photoChanged; }
    const QString &information() const { return m_information; }

private:
    QStringList m_log;
    std::map<FieldLabel, QString> m_labels;
    QString m_photo;
    std::optional<RgbImage> m_photoImage;
    std::optional<CardType> m_cardType;
    bool m_photoChanged = false;
    QString m_information;
};

} // namespace tessvik::report
