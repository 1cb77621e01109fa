// SPDX-License-Identifier: MIT
#pragma once

#include "CommandError.h"
#include "WindowOperations.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <map>

namespace tessvik::testing {

// Records every window operation in order, as one text per call.
class RecordingWindow : public WindowOperations
{
public:
    void showInformation(const QString &text, const QString &caption) override
    {
        calls << QStringLiteral("info:%1|%2").arg(text, caption);
    }
    void appendLogLine(const QString &text) override
    {
        log << text;
        calls << QStringLiteral("log:") + text;
    }
    void setFieldLabel(FieldLabel label, const QString &text) override
    {
        labels[label] = text;
        calls << QStringLiteral("label:%1=%2").arg(QString::fromLatin1(fieldLabelName(label)), text);
    }
    // Loads the file as the window does, so a bad photo raises the same error.
    void showPhoto(const QString &path) override
    {
        if (QImage(path).isNull())
            throw CommandError(QStringLiteral("无法加载图片“%1”").arg(path));
        photo = path;
        calls << QStringLiteral("photo:") + path;
    }
    void clearPhoto() override
    {
        photo.clear();
        calls << QStringLiteral("clearPhoto");
    }
    void scrollLogToEnd() override { calls << QStringLiteral("scroll"); }

    QString label(FieldLabel l) const
    {
        const auto it = labels.find(l);
        return it == labels.end() ? QString() : it->second;
    }

    QStringList calls;
    QStringList log;
    std::map<FieldLabel, QString> labels;
    QString photo;
};

} // namespace tessvik::testing
