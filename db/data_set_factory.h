// Making the data set of a DbOpen kind.
#pragma once

#include <memory>
#include <string>

#include "db/data_set.h"

namespace db {

// Whether kind names a database kind (0, 1, 4, 5, 7).
bool IsDataSetKind(int kind);

// The data set of kind on its own connection (a4 names its log where the
// kind has one). Null for an unknown kind; otherwise its state tells whether
// it opened.
std::unique_ptr<TagDataSet> MakeDataSet(int kind, const std::string& a1, const std::string& a2,
                                        const std::string& a3, const std::string& a4);

// Kind 7's "host:port" (port 2013 when there is no colon).
void SplitHostPort(const std::string& text, std::string& host, long& port);

}  // namespace db
