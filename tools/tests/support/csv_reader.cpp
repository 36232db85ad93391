#include "support/csv_reader.h"

#include <gtest/gtest.h>

namespace tamsel::tools::test {

std::vector<std::vector<std::string>> ReadCsv(const std::string& content) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t i = 0;
    while (i < content.size()) {
        if (content[i] == '"') {
            ++i;
            while (true) {
                if (i >= content.size()) {
                    ADD_FAILURE() << "unterminated quoted field";
                    return rows;
                }
                if (content[i] == '"') {
                    if (i + 1 < content.size() && content[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += content[i++];
            }
        } else {
            while (i < content.size() && content[i] != ',' && content[i] != '\r' && content[i] != '\n') {
                if (content[i] == '"') ADD_FAILURE() << "quote inside an unquoted field at byte " << i;
                field += content[i++];
            }
        }
        if (i >= content.size()) {
            ADD_FAILURE() << "last row has no line end";
            row.push_back(field);
            rows.push_back(row);
            return rows;
        }
        if (content[i] == ',') {
            row.push_back(field);
            field.clear();
            ++i;
        } else if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            i += 2;
        } else {
            ADD_FAILURE() << "bad line end at byte " << i;
            return rows;
        }
    }
    return rows;
}

}  // namespace tamsel::tools::test
