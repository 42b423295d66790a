// The web console's model and its event list (console_model.h).
#include "app/web/console_model.h"

#include <algorithm>

#include "app/operator_alerts.h"
#include "monitor/json_text.h"
#include "monitor/line_grid.h"
#include "monitor/line_monitor.h"

namespace app::web {

namespace {

// Packs a colour as 0xRRGGBB: red 255, green 128, blue 0 gives 0xFF8000, sent as 16744448.
uint32_t Packed(const monitor::Rgb& rgb) {
    return (static_cast<uint32_t>(rgb.red) << 16) | (static_cast<uint32_t>(rgb.green) << 8) |
           rgb.blue;
}

// The text of grid cell (row, column) as the page shows it. A line's cell comes from its
// record, as the grid's refresh would copy it: that refresh paces itself (a batch of cells,
// then a pause, to keep the window thread free), which caps a busy grid at a few hundred
// changed cells a second, while this feed is a thread of its own. The headers come from the
// grid.
std::string CellText(const monitor::TagMonitor& monitor, const monitor::LineGrid& grid,
                     int groups, int row, int column) {
    // Row 0 holds the headers. The line is found from row and column group: with groups 2, row 3
    // and a column in the second group, line = (3 - 1) * 2 + 1 = 5. The record is used only when
    // GridRowOfLine and GridColumnOfCell map that line and cell back to the same place; past the
    // last line, or for a cell the mapping does not give, the grid's own text is used.
    if (row >= 1 && groups >= 1) {
        const int line = (row - 1) * groups + column / monitor::kCellCount;
        const int cell = column % monitor::kCellCount;
        if (line < monitor.LineCount() && monitor::GridRowOfLine(line, groups) == row &&
            monitor::GridColumnOfCell(line, cell, groups) == column) {
            return monitor.CellText(line, cell);
        }
    }
    return grid.Cell(row, column);
}

// Writes {"id":N,"time":T,"title":...,"text":...}, with the GBK title and text as JSON strings.
void AppendAlert(std::string& out, const OperatorAlert& alert) {
    out += "{\"id\":" + std::to_string(alert.id) + ",\"time\":" + std::to_string(alert.time) +
           ",\"title\":";
    monitor::AppendJsonGbk(out, alert.title);
    out += ",\"text\":";
    monitor::AppendJsonGbk(out, alert.text);
    out += "}";
}

}  // namespace

ConsoleModel::ConsoleModel(ConsoleFacts facts) : facts_(std::move(facts)) {}

void ConsoleModel::SetStatus(const ConsoleStatus& status) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
}

// Builds a full copy of cells, colours and widths outside the lock, then under the lock compares
// it with the kept copy and turns the differences into one event. A change of row count, column
// count or any width replaces everything and sends only "reset":true; otherwise each changed cell
// goes out with its position. Status goes out only when it differs from the last one sent, alerts
// only above lastAlert_; with nothing changed no event and no new number are made.
void ConsoleModel::Update(const monitor::TagMonitor* monitor) {
    // The grid is read before the model's lock is taken: the grid has its own.
    int rows = 0, columns = 0;
    std::vector<Cell> cells;
    std::vector<int> widths;
    if (monitor != nullptr) {
        const monitor::LineGrid& grid = monitor->Grid();
        rows = grid.RowCount();
        columns = grid.ColumnCount();
        const int groups = monitor->ColumnGroups();
        cells.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                Cell& cell = cells[static_cast<size_t>(r) * columns + c];
                cell.text = CellText(*monitor, grid, groups, r, c);
                const monitor::RgbPair paint = monitor->PaintColors(r, c);
                cell.textRgb = Packed(paint.text);
                cell.backRgb = Packed(paint.background);
            }
        }
        for (int c = 0; c < columns; ++c) widths.push_back(grid.ColumnWidth(c));
    }
    std::vector<OperatorAlert> alerts;

    std::lock_guard<std::mutex> lock(mu_);
    // After Stop no events are added, so seq_ stays where waiting pages last saw it.
    if (stopped_) return;
    // Read under mu_ so that SnapshotJson, which lists alerts only up to lastAlert_, and the event
    // that moves lastAlert_ agree on which alerts a page already has.
    alerts = OperatorAlerts().Since(lastAlert_);
    std::string event;
    if (rows != rows_ || columns != columns_ || widths != widths_) {
        rows_ = rows;
        columns_ = columns;
        widths_ = std::move(widths);
        cells_ = std::move(cells);
        event = ",\"reset\":true";
    } else {
        std::string changed;
        for (size_t i = 0; i < cells.size(); ++i) {
            // cells has the same size as cells_ here, since rows and columns matched.
            if (cells[i] == cells_[i]) continue;
            cells_[i] = std::move(cells[i]);
            if (!changed.empty()) changed.push_back(',');
            AppendCell(changed, static_cast<int>(i / columns_), static_cast<int>(i % columns_),
                       true);
        }
        if (!changed.empty()) event += ",\"cells\":[" + changed + "]";
    }
    if (!(status_ == sentStatus_)) {
        sentStatus_ = status_;
        event += ",\"status\":";
        AppendStatus(event);
    }
    if (!alerts.empty()) {
        event += ",\"alerts\":[";
        for (size_t i = 0; i < alerts.size(); ++i) {
            if (i > 0) event.push_back(',');
            AppendAlert(event, alerts[i]);
        }
        event += "]";
        lastAlert_ = alerts.back().id;
    }
    if (event.empty()) return;
    AppendEvent(std::move(event));
}

// Called with mu_ held; event is the object's members after "seq".
void ConsoleModel::AppendEvent(std::string event) {
    // Events are numbered from 1; the front is dropped once more than kKeptEvents are kept, moving
    // firstKept_ so that event n stays at events_[n - firstKept_]: with 64 kept and seq_ 100,
    // firstKept_ is 37.
    ++seq_;
    events_.push_back("{\"seq\":" + std::to_string(seq_) + event + "}");
    while (events_.size() > kKeptEvents) {
        events_.pop_front();
        ++firstKept_;
    }
    changed_.notify_all();
}

void ConsoleModel::AppendCell(std::string& out, int row, int column, bool withPosition) const {
    // The position is written only for events; the snapshot lists cells row by row, so their order
    // gives it.
    const Cell& cell = cells_[static_cast<size_t>(row) * columns_ + column];
    out.push_back('[');
    if (withPosition) out += std::to_string(row) + "," + std::to_string(column) + ",";
    monitor::AppendJsonGbk(out, cell.text);
    out += "," + std::to_string(cell.textRgb) + "," + std::to_string(cell.backRgb) + "]";
}

void ConsoleModel::AppendStatus(std::string& out) const {
    // Always the last status sent in an event, not status_, so a snapshot and the events after its
    // number agree.
    const ConsoleStatus& s = sentStatus_;
    out += "{\"info\":";
    monitor::AppendJsonGbk(out, s.info);
    out += ",\"clock\":";
    monitor::AppendJsonGbk(out, s.clock);
    out += ",\"monitor\":";
    monitor::AppendJsonGbk(out, s.monitorText);
    out += ",\"lines\":";
    monitor::AppendJsonGbk(out, s.lineText);
    out += ",\"counts\":";
    monitor::AppendJsonGbk(out, s.countsText);
    out += ",\"coord\":";
    monitor::AppendJsonGbk(out, s.coordText);
    out += std::string(",\"warning\":") + (s.warning ? "true" : "false") + ",\"warningText\":";
    monitor::AppendJsonGbk(out, s.warningText);
    out += "}";
}

std::string ConsoleModel::SnapshotJson() const {
    std::lock_guard<std::mutex> lock(mu_);
    // The whole state is taken under one lock and numbered with the current seq_, so a page that
    // then follows the events after that number misses none and gets none twice.
    std::string out = "{\"seq\":" + std::to_string(seq_) + ",\"facts\":{\"english\":";
    out += facts_.english ? "true" : "false";
    out += ",\"dispSente\":";
    out += facts_.dispSente ? "true" : "false";
    out += ",\"title\":";
    monitor::AppendJsonGbk(out, facts_.title);
    out += ",\"version\":";
    monitor::AppendJsonGbk(out, facts_.version);
    out += ",\"virtualLines\":[";
    bool first = true;
    // Sent as the numbers of the virtual lines: {true, false, true} gives [0,2].
    for (size_t i = 0; i < facts_.virtualLines.size(); ++i) {
        if (!facts_.virtualLines[i]) continue;
        if (!first) out.push_back(',');
        out += std::to_string(i);
        first = false;
    }
    out += "]},\"status\":";
    AppendStatus(out);
    out += ",\"grid\":{\"rows\":" + std::to_string(rows_) +
           ",\"columns\":" + std::to_string(columns_) + ",\"widths\":[";
    for (size_t c = 0; c < widths_.size(); ++c) {
        if (c > 0) out.push_back(',');
        out += std::to_string(widths_[c]);
    }
    out += "],\"cells\":[";
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            if (r > 0 || c > 0) out.push_back(',');
            AppendCell(out, r, c, false);
        }
    }
    out += "]},\"alerts\":[";
    first = true;
    for (const OperatorAlert& alert : OperatorAlerts().Since(0)) {
        if (alert.id > lastAlert_) break;  // the next event brings it
        if (!first) out.push_back(',');
        AppendAlert(out, alert);
        first = false;
    }
    out += "]}";
    return out;
}

std::vector<std::string> ConsoleModel::EventsAfter(uint64_t seq, uint32_t timeoutMs,
                                                   bool* reset, uint64_t* last) {
    std::unique_lock<std::mutex> lock(mu_);
    *reset = false;
    // Waits only when the page is up to date; the predicate is checked again after each wake, and
    // a timeout of 0 returns at once.
    if (!stopped_ && seq == seq_) {
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return stopped_ || seq_ != seq; });
    }
    std::vector<std::string> out;
    *last = seq_;
    if (stopped_ || seq == seq_) return out;
    // A number above seq_ comes from an earlier run of the model. With firstKept_ 37, seq 36 still
    // gets events 37 onward, while seq 35, whose next event was dropped, is told to reset.
    if (seq > seq_ || seq + 1 < firstKept_) {
        *reset = true;  // from another run, or fallen behind the kept events
        return out;
    }
    for (uint64_t n = seq + 1; n <= seq_; ++n) out.push_back(events_[n - firstKept_]);
    return out;
}

void ConsoleModel::Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    // From here on EventsAfter returns nothing, and every page waiting in it wakes.
    stopped_ = true;
    changed_.notify_all();
}

bool ConsoleModel::Stopped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stopped_;
}

uint64_t ConsoleModel::Seq() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seq_;
}

}  // namespace app::web
