#pragma once
// The modal print preview: page navigation, zoom, thumbnails and a print button with the system
// print dialog (print to file allowed when the settings say so; default file ~/Documents/Report.pdf).
// With JW_PREVIEW_PDF=file.pdf in the environment it writes the pages to that file and returns
// at once instead of showing the window.
#include <QDialog>

#include "platform/report/document.h"
#include "platform/report/report.h"

class QLabel;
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
    // Zoom in percent of the page's real size; 0 = whole page, -1 = page width.
    void SetZoom(int percent);
    int Zoom() const { return zoom_; }
    // The page as shown (for tests and thumbnails).
    QImage PageImage(int page, double dpi) const;

    QPushButton* printButton() const { return print_; }
    QListWidget* thumbnails() const { return thumbs_; }
    QSpinBox* pageEdit() const { return pageEdit_; }
    QComboBox* zoomBox() const { return zoomBox_; }
    QLabel* pageView() const { return view_; }

    // The print dialog and the print; the printer is prepared with the settings' defaults.
    void Print();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Refresh();
    void DrawThumbnails();
    const Document& doc_;
    PrintSettings settings_;
    int page_ = 1;
    int zoom_ = 0;
    QLabel* view_;
    QScrollArea* scroll_;
    QListWidget* thumbs_;
    QSpinBox* pageEdit_;
    QComboBox* zoomBox_;
    QPushButton* print_;
    QLabel* count_;
};

// Shows the document modally and returns when the user closes the preview (or, with
// JW_PREVIEW_PDF set, after writing that file). ReportError when the PDF cannot be written.
void ShowPreview(const Document& doc, const PrintSettings& settings, QWidget* parent = nullptr);
// Generates the report once (its report code runs here) and shows it with its settings.
void PreviewReport(Report& report, QWidget* parent = nullptr);

}  // namespace jw::report
