#include "installer/ui/progress_page.h"

#include "installer/engine/install_run.h"
#include "installer/ui/button_row.h"
#include "installer/ui/completion_page.h"
#include "installer/ui/log_path_line.h"
#include "installer/ui/run_control.h"
#include "installer/ui/run_reports.h"
#include "installer/ui/window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace velmora {

ProgressPage::ProgressPage(QWidget* root, State& state) : root_(root), state_(state)
{
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    progress_ = new QProgressBar(root);
    progress_->setObjectName("progress");
    progress_->setOrientation(Qt::Horizontal);
    progress_->setFixedWidth(300);
    set_bar(0, 100);
    progress_->setTextVisible(false);
    column->addSpacing(10);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    status_label_ = new QLabel(QStringLiteral("Подготовка к проверке обновлений..."), root);
    status_label_->setObjectName("status_label");
    status_label_->setTextFormat(Qt::PlainText);
    column->addSpacing(5);
    column->addWidget(status_label_, 0, Qt::AlignHCenter);
    // Hidden widgets take no room: the page looks as before until an error shows the path.
    log_path_label_ = make_log_path_line(root, state.log_file);
    if (log_path_label_)
        column->addWidget(log_path_label_, 0, Qt::AlignHCenter);
    column->addSpacing(5);

    file_label_ = new QLabel(root);
    file_label_->setObjectName("file_label");
    file_label_->setTextFormat(Qt::PlainText);
    file_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    file_label_->setWordWrap(true);
    column->addSpacing(5);
    column->addWidget(file_label_, 0, Qt::AlignHCenter);
    column->addSpacing(5);

    transfer_label_ = new QLabel(root);
    transfer_label_->setObjectName("transfer_label");
    transfer_label_->setTextFormat(Qt::PlainText);
    column->addWidget(transfer_label_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    clock_.start();

    ButtonRow buttons(root);
    buttons.add(QStringLiteral("Установить"), false)->setObjectName("install_button");
    QPushButton* close = buttons.add(QStringLiteral("Закрыть"));
    close->setObjectName("close_button");
    QLabel* status = status_label_;
    control_ = new RunControl(root, [status, close] {
        // Said at once, since the run may take a moment to reach a point where it can stop.
        status->setText(QStringLiteral("Остановка..."));
        close->setEnabled(false);
    });
    QObject::connect(close, &QPushButton::clicked, control_, &RunControl::request_stop);
    show_page(root);
    if (log_path_label_)
        log_path_label_->hide();
}

void ProgressPage::show_pending_check()
{
    if (!pending_check_)
        return;
    const Checking check = std::move(*pending_check_);
    pending_check_.reset();
    set_bar(check.position, maximum_);
    set_file_text(QStringLiteral("Проверка: ") + QString::fromStdString(check.key));
}

void ProgressPage::flush()
{
    show_pending_check();
    fit_file_label();
    // Layout and paint now: a batch of reports may hold several downloads, and each is drawn.
    // Input waits for the event loop, which the batch returns to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    root_->repaint();
    since_flush_.start();
}

void ProgressPage::run_ended()
{
    // Only now: the run unpacks and makes the shortcuts after "complete".
    if (completed_) {
        QWidget* root = root_;
        State& state = state_;
        QTimer::singleShot(0, root, [root, &state, failed = error_seen_] {
            window_installation_complete(root, state, failed);
        });
    }
    control_->ended();
}

void ProgressPage::flush_if_a_frame_has_passed()
{
    // Painting after each of thousands of quick checks would cost more than the checks: the
    // screen only has to be true once per frame.
    if (!since_flush_.isValid() || since_flush_.elapsed() >= frame_interval_ms)
        flush();
}

void ProgressPage::transfer_progress()
{
    constexpr qint64 repaint_interval_ms = 100;
    if (!since_flush_.isValid() || since_flush_.elapsed() >= repaint_interval_ms)
        flush();
}

void ProgressPage::transfer_progress(const TransferState& state)
{
    constexpr qint64 repaint_interval_ms = 100;
    // The line is worked out only when it is drawn: at most ten times a second.
    if (since_flush_.isValid() && since_flush_.elapsed() < repaint_interval_ms)
        return;
    transfer_label_->setText(meter_.line(state, clock_.elapsed()));
    flush();
}

void ProgressPage::set_bar(int value, int maximum)
{
    value_ = value;
    maximum_ = maximum;
    // Qt draws a range of 0..0 as a busy indicator; an empty determinate bar is what is meant.
    progress_->setRange(0, maximum > 0 ? maximum : 1);
    progress_->setValue(maximum > 0 ? value : 0);
}

void ProgressPage::set_file_text(const QString& text)
{
    file_label_->setText(text);
    // Measuring wrapped text costs more than a quick check; it is done when the text is drawn.
    file_label_unfitted_ = true;
}

void ProgressPage::fit_file_label()
{
    if (!file_label_unfitted_)
        return;
    file_label_unfitted_ = false;
    // Lines wrap at 350 pixels; a shorter text keeps its natural width.
    constexpr int wrap_length = 350;
    const QString text = file_label_->text();
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, file_label_->fontMetrics().horizontalAdvance(line));
    const int width = std::min(wrap_length, widest + 1);
    file_label_->setFixedSize(width, text.isEmpty() ? 0 : file_label_->heightForWidth(width));
}

void ProgressPage::progress_callback(const ProgressEvent& event)
{
    // Whatever follows a check starts from the widgets as that check left them.
    if (!std::holds_alternative<Checking>(event))
        show_pending_check();
    std::visit(Overloaded{
                   [&](const TotalFiles& e) {
                       total_files_ = e.count;
                       set_bar(value_, e.count);
                       status_label_->setText(QStringLiteral("Проверка %1 файлов...").arg(e.count));
                   },
                   [&](const Checking& e) {
                       current_file_ = e.position;
                       pending_check_ = e;
                       // The last check is always drawn, so the full bar is never skipped.
                       if (e.position >= total_files_)
                           flush();
                       else
                           flush_if_a_frame_has_passed();
                   },
                   [&](const TotalDownloads& e) {
                       set_bar(0, e.count);
                       status_label_->setText(QStringLiteral("Скачивание %1 файлов...").arg(e.count));
                   },
                   [&](const Downloading& e) {
                       set_bar(e.position, maximum_);
                       meter_.reset();
                       transfer_label_->clear();
                       set_file_text(QStringLiteral("Скачивание: ") + QString::fromStdString(e.key)
                                            + QStringLiteral("\nПожалуйста, не закрывайте это окно и подождите "
                                                             "окончания установки..."));
                       flush();
                   },
                   [&](const Complete& e) {
                       completed_ = true;
                       transfer_label_->clear();
                       status_label_->setText(QString::fromStdString(e.message));
                       set_file_text(QString());
                       fit_file_label();
                   },
                   [&](const Error& e) {
                       transfer_label_->clear();
                       status_label_->setText(QStringLiteral("Ошибка: ") + QString::fromStdString(e.message));
                       error_seen_ = true;
                       if (log_path_label_)
                           log_path_label_->show();
                       set_file_text(QString());
                       fit_file_label();
                       // A coarse timer may fire up to 5 % early; the close is due after 3000 ms,
                       // and never before the run has returned.
                       QTimer::singleShot(3000, Qt::PreciseTimer, control_, &RunControl::close_when_idle);
                   },
               },
               event);
}

namespace {

void run_install(const State& state, const RunHandles& handles)
{
    RunOptions options;
    // The run's checked updater name is the one the completion page launches.
    options.updater_named = handles.updater_named;
    options.transfer_progress = handles.transfer_progress;
    options.cancellation = &handles.cancellation;
    install(state, handles.progress_callback, default_finishing_steps(), options);
}

// The run's reports as the page takes them, on the window's thread. A window destroyed under
// the run (never by a close, which waits for it) leaves them nobody to reach.
std::shared_ptr<RunReports> reports_for(const std::shared_ptr<ProgressPage>& page, State& state,
                                        std::shared_ptr<const Cancellation> cancellation)
{
    QPointer<QLabel> page_stands = page->status_label();
    RunReports::Receiver receiver;
    receiver.event = [page, page_stands](const ProgressEvent& event) {
        if (page_stands)
            page->progress_callback(event);
    };
    receiver.transfer = [page, page_stands](const TransferState& transfer) {
        if (page_stands)
            page->transfer_progress(transfer);
    };
    receiver.updater_named = [page_stands, &state](const std::string& name) {
        if (page_stands)
            state.updater = name;
    };
    receiver.ended = [page, page_stands] {
        if (page_stands)
            page->run_ended();
    };
    return RunReports::make(std::move(receiver), std::move(cancellation));
}

}  // namespace

void window_of_state_checking(QWidget* root, State& state, InstallRunner runner)
{
    clear_window(root);
    auto page = std::make_shared<ProgressPage>(root, state);
    if (!runner)
        runner = run_install;
    // The timer belongs to the page's own label, not to the window: a window closed, or a page
    // replaced, in the first 100 ms never starts the run. A replaced page leaves the window at
    // once but is deleted later, so it is also asked whether it still stands in this window.
    QPointer<QWidget> guard = page->status_label();
    QPointer<QWidget> window = root->window();
    QLabel* timer_owner = page->status_label();
    QTimer::singleShot(100, Qt::PreciseTimer, timer_owner, [page, guard, window, &state, runner = std::move(runner)] {
        if (!guard || !window || guard->window() != window)
            return;
        std::shared_ptr<RunReports> reports = reports_for(page, state, page->run_control()->cancellation());
        // The run reads the values that stood when it started, from a copy of its own.
        page->run_control()->start([reports, runner, started_with = state](const Cancellation& cancellation) {
            const RunHandles handles{
                [reports](const ProgressEvent& event) { reports->event(event); },
                [reports](const TransferState& transfer) { reports->transfer(transfer); },
                [reports](const std::string& updater) { reports->updater_named(updater); },
                cancellation,
            };
            runner(started_with, handles);
            reports->ended();
        });
    });
}

}  // namespace velmora
