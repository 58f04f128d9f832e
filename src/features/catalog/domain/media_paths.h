#pragma once

#include <QString>

namespace palvenor {

// The address of a stored picture at a size: base + "/image/" + the stored path + the size and
// "mode=crop" in the query. The path comes from the server and from uploads, so it never shapes
// the address: every segment is percent-encoded on its own (a "?", "#" or "%" stays inside its
// segment), and empty, "." and ".." segments are dropped.
QString mediaImageUrl(const QString& baseUrl, const QString& path, int width, int height);

}  // namespace palvenor
