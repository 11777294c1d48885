#pragma once
// The modal print preview: pages at "Whole page" (or the zoom last chosen) filling the view, a
// column of page thumbnails drawn as they scroll into view, page navigation, zoom, text search,
// a print button with the system print dialog (print to file allowed when the settings say so;
// default file ~/Documents/Report.pdf) and "Save as PDF" straight to a file.
//
// Keys: PgUp/PgDn and Home/End (also with Ctrl) move by page, Ctrl+wheel and Ctrl+plus/minus
// zoom, Ctrl+P prints, Ctrl+F searches (Enter or F3: next match, Shift+F3: previous), Esc closes.
//
// With JW_PREVIEW_PDF=file.pdf in the environment it writes the pages to that file and returns
// at once instead of showing the window.
#include <QDialog>

#include <vector>

#include "platform/report/document.h"
#include "platform/report/report.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QSpinBox;
class QComboBox;
class QPushButton;

namespace jw::report {

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    PreviewWindow(const Document& doc, const PrintSettings& settings, QWidget* parent = nullptr);

    int CurrentPage() const { return page_; }  // 1-based
    void ShowPage(int page);
    // Zoom in percent of the page's real size; 0 = whole page, -1 = page width. The zoom chosen
    // last is where the next preview opens.
    void SetZoom(int percent);
    int Zoom() const { return zoom_; }
    // The zoom in percent as shown (fits included).
    double ShownPercent() const;
    // Steps of Ctrl+wheel and Ctrl+plus/minus: the next percent up or down from the shown one.
    void ZoomStep(int direction);
    // The page as shown (for tests and thumbnails).
    QImage PageImage(int page, double dpi) const;

    // Text search: every match of text in the document (case-insensitive for letters that have
    // case; Thai as typed). The current page's matches are highlighted.
    void Find(const QString& text);
    void FindNext(int direction = 1);
    int MatchCount() const { return int(matches_.size()); }
    // The current match's page (0 when none).
    int MatchPage() const;
    // Rectangles of the current page's matches in the shown pixmap's pixels.
    std::vector<QRectF> MatchRects() const;

    // Writes the pages to a PDF file chosen in a file dialog (default ~/Documents/<title>.pdf).
    // False when cancelled or the file cannot be written (the user is told).
    bool SaveAsPdf();
    // The file the save dialog offers first.
    QString DefaultPdfFile() const;

    QPushButton* printButton() const { return print_; }
    QPushButton* savePdfButton() const { return savePdf_; }
    QListWidget* thumbnails() const { return thumbs_; }
    QSpinBox* pageEdit() const { return pageEdit_; }
    QComboBox* zoomBox() const { return zoomBox_; }
    QLabel* pageView() const { return view_; }
    QLineEdit* findEdit() const { return findEdit_; }

    // The print dialog and the print; the printer is prepared with the settings' defaults.
    void Print();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    struct Match {
        int page;          // 1-based
        std::size_t item;  // index of the text item on its page
        int from, length;  // in UTF-16 units of the item's text
    };
    double Dpi() const;
    void Refresh();
    void DrawThumbnails();
    void SyncZoomBox();
    const Document& doc_;
    PrintSettings settings_;
    int page_ = 1;
    int zoom_ = 0;
    double shownDpi_ = 96;
    QLabel* view_;
    QScrollArea* scroll_;
    QListWidget* thumbs_;
    QSpinBox* pageEdit_;
    QComboBox* zoomBox_;
    QPushButton* print_;
    QPushButton* savePdf_;
    QLineEdit* findEdit_;
    QLabel* count_;
    QLabel* findCount_;
    std::vector<Match> matches_;
    int currentMatch_ = -1;
};

// Shows the document modally and returns when the user closes the preview (or, with
// JW_PREVIEW_PDF set, after writing that file). ReportError when the PDF cannot be written.
void ShowPreview(const Document& doc, const PrintSettings& settings, QWidget* parent = nullptr);

// Generates the report (its code runs here) with a busy window that appears when generation
// takes a while: its Cancel stops the report's code at its next statement, and the generation
// ends with ReportError "the report's script was stopped". Code that finishes is never limited.
Document GenerateWithCancel(Report& report, QWidget* parent = nullptr);
// GenerateWithCancel, then the preview with the report's settings.
void PreviewReport(Report& report, QWidget* parent = nullptr);

}  // namespace jw::report
