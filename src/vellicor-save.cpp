// Writing the tabs file. A write ends in fsync, which can take hundreds of milliseconds on a
// busy disk, and the main thread must not stop for it: it draws the pictures, and libmpv's core
// waits for it while it replaces the file it plays. So the file is written on a thread of its
// own. Every save writes the whole store, so only the newest store waiting to be written counts;
// the file on disk is always a whole one (written beside it and renamed over it).
#include <errno.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "vellicor.h"

struct tab_saver {
    std::mutex lock;
    std::condition_variable wake;  // a store is waiting, or the saver is to stop
    std::condition_variable idle;  // nothing is waiting or being written
    std::thread thread;
    tab_store waiting;
    std::string path;
    bool has_waiting = false, writing = false, stopping = false;
    int failure = 0;  // errno of the newest write when it failed and was not yet reported
};

static void run_saver(tab_saver *saver)
{
    std::unique_lock<std::mutex> hold(saver->lock);
    for (;;) {
        saver->wake.wait(hold, [saver] { return saver->has_waiting || saver->stopping; });
        if (!saver->has_waiting)
            break;
        tab_store store = saver->waiting;
        std::string path = saver->path;
        saver->has_waiting = false;
        saver->writing = true;
        hold.unlock();
        int failure = tab_store_save(&store, path.c_str()) ? 0 : (errno ? errno : EIO);
        hold.lock();
        saver->writing = false;
        saver->failure = failure;
        if (!saver->has_waiting)
            saver->idle.notify_all();
    }
}

void save_tabs(application *app)
{
    if (!app->tabs_path)
        return;
    tab_store *tabs = &app->tabs;
    tabs->has_chat_mode = tabs->has_last_chat_mode = tabs->has_chat_left = tabs->has_quality = 1;
    tabs->chat_mode = app->chat_mode;
    tabs->last_chat_mode = app->last_chat_mode;
    tabs->chat_left = app->chat_left;
    snprintf(tabs->quality, sizeof tabs->quality, "%s", app->quality[0] ? app->quality : "best");
    if (!app->saver) {
        app->saver = new tab_saver;
        app->saver->thread = std::thread(run_saver, app->saver);
    }
    tab_saver *saver = app->saver;
    std::lock_guard<std::mutex> hold(saver->lock);
    saver->waiting = *tabs;
    saver->path = app->tabs_path;
    saver->has_waiting = true;
    saver->wake.notify_one();
}

void report_tab_saves(application *app)
{
    tab_saver *saver = app->saver;
    if (!saver)
        return;
    int failure;
    {
        std::lock_guard<std::mutex> hold(saver->lock);
        failure = saver->failure;
        saver->failure = 0;
    }
    if (!failure)
        return;
    // Every later change saves the whole store again, so the next one retries.
    char text[sizeof app->feedback];
    snprintf(text, sizeof text, "Could not save tabs: %s", strerror(failure));
    app->feedback_holds_save_error = 0;
    feedback(app, text);
    app->feedback_holds_save_error = 1;
}

void wait_tab_saves(application *app)
{
    tab_saver *saver = app->saver;
    if (!saver)
        return;
    {
        std::unique_lock<std::mutex> hold(saver->lock);
        saver->idle.wait(hold, [saver] { return !saver->has_waiting && !saver->writing; });
    }
    report_tab_saves(app);
}

void stop_tab_saver(application *app)
{
    tab_saver *saver = app->saver;
    if (!saver)
        return;
    {
        std::lock_guard<std::mutex> hold(saver->lock);
        saver->stopping = true;
        saver->wake.notify_one();
    }
    saver->thread.join();  // after the waiting store is written
    delete saver;
    app->saver = nullptr;
}
