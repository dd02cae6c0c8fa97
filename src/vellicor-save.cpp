// Writing the tabs file. A write ends in fsync, which can take hundreds of milliseconds on a
// busy disk, and the main thread must not stop for it: it draws the pictures, and libmpv's core
// waits for it while it replaces the file it plays. So the file is written on a thread of its
// own. Every save writes the whole store, so only the newest store waiting to be written counts;
// the file on disk is always a whole one (written beside it and renamed over it).
//
// A file that is there but could not be used at start is never replaced unseen: one that was
// read but holds no tabs is moved aside before anything is written, and one that cannot be read
// at all (no permission, a folder in its place) is left alone, every save failing with the reason.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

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
    int refused = 0;  // errno: the file that could not be read at start is not to be replaced
};

// Something at the path, or at least no sign that nothing is there.
static bool path_taken(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

static int write_store(const tab_store *store, const std::string &path, int refused)
{
    if (refused && path_taken(path))
        return refused;
    return tab_store_save(store, path.c_str()) ? 0 : (errno ? errno : EIO);
}

static void run_saver(tab_saver *saver)
{
    std::unique_lock<std::mutex> hold(saver->lock);
    for (;;) {
        saver->wake.wait(hold, [saver] { return saver->has_waiting || saver->stopping; });
        if (!saver->has_waiting)
            break;
        tab_store store = saver->waiting;
        std::string path = saver->path;
        int refused = saver->refused;
        saver->has_waiting = false;
        saver->writing = true;
        hold.unlock();
        int failure = write_store(&store, path, refused);
        hold.lock();
        saver->writing = false;
        saver->failure = failure;
        if (!failure)
            saver->refused = 0;  // the unread file went away and a new one stands there now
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
    if (app->tabs_refused)
        saver->refused = app->tabs_refused;
    app->tabs_refused = 0;
    saver->has_waiting = true;
    saver->wake.notify_one();
}

void load_tabs_file(application *app)
{
    tab_file_status status;
    tab_store_load_status(&app->tabs, app->tabs_path, &status);
    app->tabs_notice[0] = 0;
    app->tabs_refused = 0;
    char name[256];
    if (status.state == tab_file_unusable) {
        if (tab_store_keep_aside(app->tabs_path, name, sizeof name)) {
            std::string text = std::string("Could not read tabs file; kept it as ") + name;
            copy_text(app->tabs_notice, sizeof app->tabs_notice, text.c_str());  // a long name is cut short
            // Also where it outlasts the banner, or a start that fails before any window.
            fprintf(stderr, "vellicor: Could not read tabs file %s; kept it as %s\n", app->tabs_path, name);
            return;
        }
        app->tabs_refused = errno ? errno : EIO;
        snprintf(app->tabs_notice, sizeof app->tabs_notice, "Could not read tabs file, nor move it aside: %s",
                 strerror(app->tabs_refused));
    } else if (status.state == tab_file_unreadable) {
        app->tabs_refused = status.error ? status.error : EIO;
        snprintf(app->tabs_notice, sizeof app->tabs_notice, "Could not read tabs file: %s",
                 strerror(app->tabs_refused));
    }
}

// A newer message about the tabs file takes the place of any older one, held or shown.
static void show_tabs_message(application *app, const char *text)
{
    app->held_feedback_until = 0;
    app->feedback_from_tabs_file = 0;
    feedback(app, text);
    app->feedback_from_tabs_file = 1;
}

void report_tab_saves(application *app)
{
    // The held message has no loop check of its own; this runs on every pass.
    if (app->held_feedback_until && SDL_GetTicks64() >= app->held_feedback_until) {
        app->held_feedback_until = 0;
        app->dirty = 1;
    }
    if (app->tabs_notice[0]) {
        show_tabs_message(app, app->tabs_notice);
        app->tabs_notice[0] = 0;
    }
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
    show_tabs_message(app, text);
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
