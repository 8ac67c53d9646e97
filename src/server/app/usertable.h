// The rows of the window's user list (LV_USER): one row per viewer address
// that ever logged on, with its last logon time and its image, 2 while
// connected and 1 once gone. A logon from an address already listed updates
// that row; a session's end marks the first row of its address; rows are
// never removed. The window shows the rows; the rules live here.
//
// Not thread-safe: the window's thread only (ServerEvents brings the
// reports there).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

class UserTable {
  public:
    static constexpr int kImageGone = 1;
    static constexpr int kImageConnected = 2;

    struct Row {
        std::string name;       // "이름": the viewer's address
        std::string logonTime;  // "로그인 시간": "yy-mm-dd hh:nn:ss"
        int image = kImageConnected;
    };

    // The index of the row that changed, or -1 (a session ended whose
    // address was never listed).
    int Connected(const std::string& name, const std::string& time);
    int Disconnected(const std::string& name);

    const std::vector<Row>& Rows() const { return rows_; }

  private:
    std::vector<Row> rows_;
    std::unordered_map<std::string, size_t> index_;  // name -> its row
};

}  // namespace velmora
