// The audio-tag module: everything that touches the tag library. Built apart
// from the program and opened on first use (see os::ModuleLoader); it may use
// Qt and the library only, nothing of the program's own libraries.
#include "Modules/TagModule.h"

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>

namespace {

bool writeAudioTitleTag(const QString& path, const QString& title)
{
    TagLib::FileRef file(QFile::encodeName(path).constData());
    if (file.isNull() || !file.tag())
        return false;
    file.tag()->setTitle(TagLib::String(title.toStdString(), TagLib::String::UTF8));
    return file.save();
}

const TagModuleTable tagTable{TagModuleTable::currentVersion, &writeAudioTitleTag};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_tag_module()
{
    return &tagTable;
}
