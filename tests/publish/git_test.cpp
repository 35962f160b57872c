// Git delivery with the real git program: a project that is a repository of its own, a bare
// repository in a temporary folder as its remote, and every way a push can go wrong.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "base/utf8.hpp"
#include "publish_fixture.hpp"

namespace zabrel::testing {
namespace {

// These texts are compared whole with the delivery's error, so a changed wording in the publisher
// fails the tests until it is changed here too.
const std::string NOT_CONNECTED = "Папка проекта не подключена к репозиторию. Это делается один раз, обычно разработчиками.";
const std::string NEEDS_ACCESS = "Репозиторий не принял отправку: нужен доступ. Обратитесь к тому, кто им заведует, это настраивается один раз.";
const std::string NO_NETWORK = "Нет связи с репозиторием. Проверьте сеть и попробуйте снова.";
const std::string THEY_HAVE_MORE = "В репозитории есть изменения, которых нет у вас. Обновите проект прежде чем публиковать.";

// Blank lines are dropped, so the newline that ends git's output adds no empty entry: "a\n\nb\n"
// gives {"a", "b"}, and empty output gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

class GitTest : public PublishTest {
protected:
    // The order matters. The ignore list is written before the first commit, and the bare
    // repository must exist before main is pushed to it. Afterwards the remote has the same main
    // as the project but no gh-pages, which is why remote_tip() starts out as an empty text.
    void SetUp() override {
        PublishTest::SetUp();
        remote = temp / "remote.git";
        // The branch is named outright because git's own default depends on the computer's
        // init.defaultBranch.
        git({"init", "--quiet", "-b", "main"});
        git({"config", "user.name", "Писатель"});
        git({"config", "user.email", "writer@example.com"});
        // Ignored files do not appear in "git status --porcelain". Without this list the built
        // site in dist/ would show up as untracked and break every before-and-after comparison of
        // working_copy().
        write(root / ".gitignore", "dist/\n.zabrel-cache/\n.zabrel-history/\nzabrel-publish.json\n");
        git({"add", "-A"});
        git({"commit", "--quiet", "-m", "начало"});
        run_ok({"git", "init", "--quiet", "--bare", "-b", "main", remote.string()}, temp);
        git({"remote", "add", "origin", remote.string()});
        git({"push", "--quiet", "origin", "main"});
        settings({{"target", "git"}});
    }

    // Runs in the project folder unless another is given; an empty path stands for the project.
    // The output keeps its final newline, so the expected texts in the tests end with "\n".
    std::string git(const std::vector<std::string>& args, const fs::path& where = {}) {
        std::vector<std::string> argv = {"git"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_ok(argv, where.empty() ? root : where);
    }
    std::string in_remote(const std::vector<std::string>& args) { return git(args, remote); }
    // A missing branch is an ordinary answer here, so this goes through process::run and turns a
    // non-zero status into "". The full refs/heads/ name keeps a tag of the same name from
    // matching. The hash is trimmed, unlike the output of git(), so comparisons between the two
    // add a "\n".
    std::string remote_tip(const std::string& branch = "gh-pages") {
        process::Options options;
        options.folder = remote;
        const auto run = process::run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, options);
        return run.status == 0 ? std::string(utf8::trim(run.out)) : "";
    }
    // Lists full file paths in byte order, folders themselves left out. By default git puts names
    // with non-ASCII bytes in quotes and escapes them, so a comparison with plain paths works for
    // ASCII names.
    std::vector<std::string> remote_files(const std::string& ref = "gh-pages") {
        return lines(in_remote({"ls-tree", "-r", "--name-only", ref}));
    }
    // Compared with remote_files() as an ordered list, so a difference in order fails just as a
    // missing file does.
    std::vector<std::string> site_files() {
        const auto files = files_of(root / "dist");
        return {files.begin(), files.end()};
    }
    // The writer's view of the working copy: the branch, its tip, and what is staged or changed.
    std::string working_copy() {
        // The four outputs are joined into one text, so a change in any of them shows. "git
        // symbolic-ref HEAD" fails on a detached head, so this can only be used while a branch is
        // checked out.
        return git({"symbolic-ref", "HEAD"}) + git({"rev-parse", "HEAD"}) + git({"status", "--porcelain"}) +
               git({"diff", "--cached", "--name-only"});
    }
    // A pre-receive hook in the remote that refuses every push, or none.
    void refuse_pushes(bool refuse) {
        const fs::path hook = remote / "hooks" / "pre-receive";
        if (!refuse) {
            fs::remove(hook);
            return;
        }
        // A pre-receive hook runs once for the whole push, and a non-zero exit rejects all of its
        // branches together.
        write(hook, "#!/bin/sh\necho 'отказ сервера' >&2\nexit 1\n");
        // Git skips a hook that is not executable, so without this the push would be accepted.
        fs::permissions(hook, fs::perms::owner_all);
    }

    // The path serves both as the address of "origin" and as the folder in which the in_remote()
    // commands run.
    fs::path remote;
};

TEST_F(GitTest, TheSiteGoesToItsBranchAsOneCommitAndTheWorkingCopyStaysAsItWas) {
    // The copy gets two kinds of unfinished work: a new file that is staged, and below it a page
    // changed but not staged. Publishing must neither commit the first nor stage the second.
    write(root / "notes.txt", "заметки писателя");
    git({"add", "notes.txt"});
    write(page("start", "intro"), read(page("start", "intro")) + "\nНе сохранено в git.\n");
    const std::string before = working_copy();

    Json result = publish();
    Json delivery = result["delivery"];
    ASSERT_EQ(delivery["ok"], true) << delivery;
    // The whole object is compared, so an extra field such as "nothing" or "pushed" fails the test
    // as well.
    EXPECT_EQ(delivery, (Json{{"ok", true}, {"branch", "gh-pages"}, {"files", site_files().size()},
                              {"commit", remote_tip()}, {"what", "site"}, {"remote", "origin"}, {"target", "git"}}));
    EXPECT_EQ(remote_files(), site_files());
    EXPECT_EQ(in_remote({"log", "-1", "--format=%s", "gh-pages"}), "docs: обновление документации\n");
    // One commit means that the site branch has a history of its own. Had it grown out of main,
    // the project's first commit would be counted too.
    EXPECT_EQ(in_remote({"rev-list", "--count", "gh-pages"}), "1\n");
    EXPECT_EQ(working_copy(), before);
    EXPECT_TRUE(publish::unpublished(project()).empty());

    // Nothing changed: no commit, no push, and the publication is still recorded.
    fs::remove(marks_file());
    // The marks were removed just above, so finding the file again after this publication proves
    // that it was written anew, not left over from the first one.
    const std::string tip = remote_tip();
    delivery = publish()["delivery"];
    EXPECT_EQ(delivery, (Json{{"ok", true}, {"nothing", true}, {"branch", "gh-pages"}, {"commit", tip}, {"what", "site"},
                              {"remote", "origin"}, {"target", "git"}}));
    EXPECT_EQ(remote_tip(), tip);
    EXPECT_TRUE(fs::exists(marks_file()));

    // A page removed is gone from the new tree, because the index starts empty every time.
    fs::remove(page("install", "steps"));
    write(page("start", "about"), "---\ntitle: О продукте\n---\n\nКоротко.\n");
    // Taken after the page edits, because the writer's own changes must survive publishing too.
    const std::string edited = working_copy();
    delivery = publish({{"message", "убрали установку"}})["delivery"];
    ASSERT_EQ(delivery["ok"], true) << delivery;
    const auto published = remote_files();
    EXPECT_EQ(published, site_files());
    EXPECT_EQ(std::count(published.begin(), published.end(), "guide/install/steps.html"), 0);
    // The parent is the previous tip, so the new commit continues the branch instead of replacing
    // it. The message given to publish() gets the default prefix "docs: ".
    EXPECT_EQ(in_remote({"log", "-1", "--format=%s%n%P", "gh-pages"}), "docs: убрали установку\n" + tip + "\n");
    EXPECT_EQ(working_copy(), edited);
}

TEST_F(GitTest, AProjectThatIsNotARepositoryOfItsOwnIsNotConnected) {
    // A repository that merely encloses the project is some other repository.
    fs::remove_all(root / ".git");
    // Git looks for a repository upwards from the folder it runs in, so commands in the project
    // would now find this outer one and could commit to it.
    run_ok({"git", "init", "--quiet", temp.string()}, temp);
    Json delivery = publish()["delivery"];
    // There is no "what" or "remote" here, unlike the failures that come from bad settings.
    EXPECT_EQ(delivery, (Json{{"ok", false}, {"error", NOT_CONNECTED}, {"target", "git"}}));
    fs::remove_all(temp / ".git");
    EXPECT_EQ(publish()["delivery"]["error"], NOT_CONNECTED);
    EXPECT_FALSE(fs::exists(marks_file()));

    // No git on this computer at all.
    git({"init", "--quiet"}, root);
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    const std::string path = std::getenv("PATH");
    fs::create_directories(temp / "no-programs");
    ::setenv("PATH", (temp / "no-programs").c_str(), 1);
    // The answer is kept and checked only after PATH is restored, since whatever runs next needs
    // its programs again.
    const bool available = publish::git_available(project());
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(available);
}

TEST_F(GitTest, TheSiteCommitIsBuiltOnWhatTheRemoteHasWhenSomeoneElseAdvancedIt) {
    ASSERT_EQ(publish()["delivery"]["ok"], true);
    // Another writer's copy adds a commit to the site branch.
    const fs::path other = temp / "other";
    // The clone asks for gh-pages by name, which works only because the first publication has
    // already created that branch in the remote.
    run_ok({"git", "clone", "--quiet", "-b", "gh-pages", remote.string(), other.string()}, temp);
    write(other / "CNAME", "docs.example.com\n");
    git({"add", "CNAME"}, other);
    // The identity is passed for this one command, as the project's user.name and user.email do
    // not carry over into a clone.
    git({"-c", "user.name=Другой", "-c", "user.email=other@example.com", "commit", "--quiet", "-m", "домен"}, other);
    git({"push", "--quiet", "origin", "gh-pages"}, other);
    // From here the project's own gh-pages is one commit behind the remote. A commit built on the
    // local branch would be refused as non-fast-forward.
    const std::string theirs = remote_tip();

    write(page("start", "intro"), "---\ntitle: Знакомство\n---\n\nНовое.\n");
    const Json delivery = publish()["delivery"];
    ASSERT_EQ(delivery["ok"], true) << delivery;
    // Their commit is the parent, so it stays in the history even though the CNAME file it added
    // is absent from the new tree.
    EXPECT_EQ(in_remote({"log", "-1", "--format=%P", "gh-pages"}), theirs + "\n");
    EXPECT_EQ(remote_files(), site_files());  // the tree is the site, exactly
    // The local branch moves along with the remote one.
    EXPECT_EQ(git({"rev-parse", "refs/heads/gh-pages"}), remote_tip() + "\n");
}

TEST_F(GitTest, AfterAFailedPushTheNextPublicationPushesEvenWhenTheSiteDidNotChange) {
    refuse_pushes(true);
    Json delivery = publish()["delivery"];
    // Git reports a refusal by a hook as "[remote rejected]", which friendly_git_error() turns
    // into the same text as a push that is behind.
    EXPECT_EQ(delivery, (Json{{"ok", false}, {"pushed", false}, {"branch", "gh-pages"}, {"error", THEY_HAVE_MORE},
                              {"what", "site"}, {"remote", "origin"}, {"target", "git"}}));
    EXPECT_FALSE(fs::exists(marks_file()));
    EXPECT_EQ(remote_tip(), "");
    // The commit is already on the local branch although the push failed. The next publication
    // must send this very commit, not make a second one.
    const std::string local = git({"rev-parse", "refs/heads/gh-pages"});

    refuse_pushes(false);
    delivery = publish()["delivery"];
    EXPECT_EQ(delivery["ok"], true) << delivery;
    // The site is the same as before, but "nothing" would be untrue here: the remote still lacked
    // the commit and a push took place. Only the third publication, below, has nothing to do.
    EXPECT_FALSE(delivery.contains("nothing"));
    EXPECT_EQ(remote_tip() + "\n", local);
    EXPECT_TRUE(fs::exists(marks_file()));
    EXPECT_EQ(publish()["delivery"]["nothing"], true);
}

TEST_F(GitTest, GitsFailuresInTheWritersWords) {
    struct Case {
        std::string text, expected;
    };
    // The rows fix the order and manner of matching. A text with both "[rejected]" and
    // "permission" counts as a matter of access, capitals make no difference, an unknown text
    // comes back trimmed, and a blank one gets a general message.
    const Case cases[] = {
        {"fatal: Authentication failed for 'https://x/'", NEEDS_ACCESS},
        {"ERROR: Permission to x.git denied to bob.", NEEDS_ACCESS},
        {"fatal: could not read Username for 'https://x': terminal prompts disabled", NEEDS_ACCESS},
        {"  ! [rejected] gh-pages (permission) ", NEEDS_ACCESS},  // the first row wins
        {"fatal: unable to access: Could not resolve host: example.com", NO_NETWORK},
        {"ssh: connect to host x: Network is unreachable", NO_NETWORK},
        {"Connection timed out", NO_NETWORK},
        {" ! [rejected]        gh-pages -> gh-pages (non-fast-forward)", THEY_HAVE_MORE},
        {"! [REMOTE REJECTED] main", THEY_HAVE_MORE},
        {"  error: something else happened  \n", "error: something else happened"},
        {"", "Не удалось отправить"},
        {" \n\t", "Не удалось отправить"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish::friendly_git_error(c.text), c.expected) << c.text;
}

// A web server for a repository that answers every request "401: who are you?".
class AskingServer {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back;
    // tests running side by side do not collide. The socket already listens before the thread
    // starts, so a client that connects early waits in the queue instead of being refused.
    explicit AskingServer(bool answer) : m_answer(answer) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 16);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The thread is usually blocked in accept. On Linux, shutting the listening socket down makes
    // that call fail, which ends serve() and lets join return. The held connections are closed
    // only after the join, when the thread can no longer add to the list.
    ~AskingServer() {
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
        for (int fd : m_held) ::close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/docs.git"; }
    int port = 0;

private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) return;
            if (!m_answer) {
                // Kept open on purpose: closing it would give git an immediate error instead of a
                // silence that only a time limit can end.
                m_held.push_back(client);  // connected, and then never a word
                continue;
            }
            char buffer[4096];
            ::recv(client, buffer, sizeof buffer, 0);
            // The Basic challenge is what sends git looking for a name and password. The zero
            // length and "Connection: close" tell it that no body follows.
            const std::string reply =
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"docs\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    bool m_answer;
    int m_socket = -1;
    // Written by the destructor on the test's thread and read by serve() on its own, hence atomic.
    std::atomic<bool> m_stop{false};
    // Has no lock: serve() fills it while running, and the destructor reads it after the join.
    std::vector<int> m_held;
    std::thread m_thread;
};

TEST_F(GitTest, ARemoteThatWantsAPasswordIsRefusedAtOnceAndNothingAsksForOne) {
    // Every way git could ask: the askpass of the environment, of ssh and of the configuration.
    const fs::path asked = temp / "asked";
    const fs::path askpass = temp / "askpass.sh";
    // The script notes the question and also prints an answer, as a real helper would, so git
    // would carry on with it instead of stopping at the prompt.
    write(askpass, "#!/bin/sh\necho \"$@\" >> '" + asked.string() + "'\necho secret\n");
    fs::permissions(askpass, fs::perms::owner_all);
    ::setenv("GIT_ASKPASS", askpass.c_str(), 1);
    ::setenv("SSH_ASKPASS", askpass.c_str(), 1);
    git({"config", "core.askPass", askpass.string()});
    AskingServer server(true);
    // The remote is given here as an address, not as a name set up with "git remote add", and the
    // delivery must return it unchanged.
    settings({{"target", "git"}, {"remote", server.url()}});
    const Json delivery = publish()["delivery"];
    ::unsetenv("GIT_ASKPASS");
    ::unsetenv("SSH_ASKPASS");
    EXPECT_EQ(delivery, (Json{{"ok", false}, {"pushed", false}, {"branch", "gh-pages"}, {"error", NEEDS_ACCESS},
                              {"what", "site"}, {"remote", server.url()}, {"target", "git"}}));
    // The file is read only when the check fails, so the message then shows what was asked.
    EXPECT_FALSE(fs::exists(asked)) << read(asked);
}

TEST_F(GitTest, ARemoteThatNeverAnswersEndsAtTheTimeLimit) {
    AskingServer server(false);
    // Shortened so that the test need not wait out the usual limit; it has to be set before
    // publish() starts git.
    publish::testing::set_time_limit(1500ms);
    settings({{"target", "git"}, {"remote", server.url()}});
    const Json delivery = publish()["delivery"];
    EXPECT_EQ(delivery["ok"], false);
    // Running out of time is reported in the same words as a host that cannot be reached.
    EXPECT_EQ(delivery["error"], NO_NETWORK);
    EXPECT_FALSE(fs::exists(marks_file()));
}

TEST_F(GitTest, BadSettingsGetTheirOwnMessages) {
    // Begins with the closing quotation mark, so a case adds only the start: "Имя ветки «-f" plus
    // this tail is the complete message.
    const std::string bad_branch_tail = "» не подходит: в нём не должно быть пробелов и особых знаков, и оно не может начинаться с дефиса. "
                                        "Исправьте его в настройках публикации";
    struct Case {
        const char* name;
        Json settings;
        Json expected;  // the delivery's error, or its sources' error
        // A bad source branch spoils only the sources: the site is still delivered with "ok", and
        // the error sits one level deeper.
        bool in_sources = false;
    };
    const Case cases[] = {
        {"a remote that is not there", {{"remote", "nope"}},
         "Репозиторий «nope» не подключён к папке проекта. Проверьте его имя в настройках публикации или обратитесь к тому, кто подключал проект"},
        {"a remote that looks like an option", {{"remote", "--upload-pack=touch " + (temp / "x").string()}},
         "Репозиторий «--upload-pack=touch " + (temp / "x").string() +
             "» не подключён к папке проекта. Проверьте его имя в настройках публикации или обратитесь к тому, кто подключал проект"},
        {"a branch with spaces", {{"branch", "gh pages"}}, "Имя ветки «gh pages" + bad_branch_tail},
        {"a branch that looks like an option", {{"branch", "-f"}}, "Имя ветки «-f" + bad_branch_tail},
        {"the branch checked out in the working copy", {{"branch", "main"}},
         "Ветка «main» открыта в рабочей копии проекта, в неё нельзя выкладывать сайт. Укажите для сайта другую ветку в настройках публикации"},
        {"a source branch with spaces", {{"keepSources", true}, {"sourceBranch", "my main"}}, "Имя ветки «my main" + bad_branch_tail, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json values = {{"target", "git"}};
        // The case's values are laid over the common target, so each case changes only the
        // settings it is about.
        values.update(c.settings);
        settings(values);
        const Json delivery = publish()["delivery"];
        if (c.in_sources) {
            EXPECT_EQ(delivery["ok"], true);
            EXPECT_EQ(delivery["sources"], (Json{{"ok", false}, {"error", c.expected}}));
        } else {
            // No "branch" and no "pushed" in the answer: these failures are found before any push
            // is tried.
            EXPECT_EQ(delivery, (Json{{"ok", false}, {"error", c.expected}, {"what", "site"},
                                      {"remote", values.value("remote", "origin")}, {"target", "git"}}));
        }
    }
    // The file would exist if git had taken the remote's name for its --upload-pack option and run
    // the command inside it.
    EXPECT_FALSE(fs::exists(temp / "x"));
    // Empty names fall back to the defaults.
    settings({{"target", "git"}, {"remote", " "}, {"branch", ""}});
    EXPECT_EQ(publish()["delivery"]["branch"], "gh-pages");
}

TEST_F(GitTest, TheSourcesAreCommittedAloneThroughTheirOwnIndex) {
    // With an empty prefix the commit's subject is exactly the message given to publish().
    settings({{"target", "git"}, {"keepSources", true}, {"commitPrefix", ""}});
    // Nothing changed, and the remote has HEAD.
    Json delivery = publish()["delivery"];
    EXPECT_EQ(delivery["sources"], (Json{{"ok", true}, {"nothing", true}}));

    // A page changed, and something of the writer's own staged that must stay theirs.
    write(root / "notes.txt", "заметки");
    git({"add", "notes.txt"});
    write(page("start", "intro"), "---\ntitle: Знакомство\n---\n\nПравка.\n");
    // Never staged and outside the sources, so it must be missing from the commit just like the
    // staged notes.txt.
    write(root / "scratch.txt", "не исходник");
    delivery = publish({{"message", "правка введения"}})["delivery"];
    EXPECT_EQ(delivery["sources"], (Json{{"ok", true}, {"branch", "main"}}));
    EXPECT_EQ(in_remote({"log", "-1", "--format=%s|%an", "main"}), "правка введения|Писатель\n");
    // The files changed by the last commit on main: the page alone, without notes.txt or
    // scratch.txt.
    EXPECT_EQ(in_remote({"diff-tree", "--no-commit-id", "--name-only", "-r", "main"}), "documents/guide/content/start/intro.md\n");
    // The writer's index: their file still staged, the committed page not shown as staged.
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "notes.txt\n");
    // The commit moves HEAD, so the page's entry in the writer's index has to follow. With the old
    // entry left there, git would show the page as staged back to its earlier text.
    EXPECT_EQ(git({"status", "--porcelain", "--", "documents"}), "");

    // An author of the setting's form.
    settings({{"target", "git"}, {"keepSources", true}, {"author", "Иван Петров <ivan@example.com>"}});
    write(page("start", "intro"), "---\ntitle: Знакомство\n---\n\nЕщё правка.\n");
    delivery = publish()["delivery"];
    EXPECT_EQ(delivery["sources"]["ok"], true) << delivery;
    // The setting changes the author only; the committer is still the identity from the
    // repository's configuration. The "docs: " prefix is back because these settings no longer
    // empty it.
    EXPECT_EQ(in_remote({"log", "-1", "--format=%s|%an <%ae>|%cn", "main"}),
              "docs: обновление документации|Иван Петров <ivan@example.com>|Писатель\n");
}

TEST_F(GitTest, AFailedSourcesPushLeavesTheSitePublishedAndIsRepeatedLater) {
    settings({{"target", "git"}, {"keepSources", true}});
    write(page("start", "intro"), "---\ntitle: Знакомство\n---\n\nПравка.\n");
    // Unlike pre-receive, an update hook runs once for each branch and gets its full name as the
    // first argument, so it can refuse main and let gh-pages through.
    const fs::path hook = remote / "hooks" / "update";
    write(hook, "#!/bin/sh\n[ \"$1\" = refs/heads/main ] && exit 1\nexit 0\n");
    fs::permissions(hook, fs::perms::owner_all);
    Json delivery = publish()["delivery"];
    EXPECT_EQ(delivery["ok"], true);
    EXPECT_EQ(delivery["sources"], (Json{{"ok", false}, {"error", THEY_HAVE_MORE}}));
    // The marks depend on the site's delivery, not on that of the sources.
    EXPECT_TRUE(fs::exists(marks_file()));

    // Nothing new to commit next time, yet the remote still lacks the commit: it is pushed.
    fs::remove(hook);
    delivery = publish()["delivery"];
    // A "branch" without "nothing" means that a push was made, though the page had been committed
    // the time before.
    EXPECT_EQ(delivery["sources"], (Json{{"ok", true}, {"branch", "main"}}));
    EXPECT_EQ(remote_tip("main") + "\n", git({"rev-parse", "HEAD"}));
}

TEST_F(GitTest, ARepositoryWithoutCommitsAndADetachedHead) {
    // The local history goes, but the remote keeps its main. A first commit made here shares no
    // ancestor with it and could not be pushed there as a fast-forward, so the sources are sent to
    // a new branch, "fresh".
    fs::remove_all(root / ".git");
    git({"init", "--quiet", "-b", "main"});
    git({"config", "user.name", "Писатель"});
    git({"config", "user.email", "writer@example.com"});
    git({"remote", "add", "origin", remote.string()});
    settings({{"target", "git"}, {"keepSources", true}, {"sourceBranch", "fresh"}});
    Json delivery = publish()["delivery"];
    EXPECT_EQ(delivery["ok"], true) << delivery;
    EXPECT_EQ(delivery["sources"], (Json{{"ok", true}, {"branch", "fresh"}}));
    // The documents, the images folder and the settings file; nothing else of the folder.
    std::vector<std::string> sources;
    for (const char* folder : {"documents", "source"})
        for (const auto& file : files_of(root / folder)) sources.push_back(std::string(folder) + "/" + file);
    sources.push_back("zabrel.yaml");
    // Sorted by bytes, the order in which ls-tree prints full paths.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(lines(in_remote({"ls-tree", "-r", "--name-only", "fresh"})), sources);

    // Detaching needs a commit to stand on, and the publication above has made the first one.
    git({"checkout", "--quiet", "--detach"});
    write(page("start", "intro"), "---\ntitle: Знакомство\n---\n\nПравка.\n");
    delivery = publish()["delivery"];
    // The site does not depend on the checked-out branch, so it is still published; only the
    // sources need a branch to be committed to.
    EXPECT_EQ(delivery["ok"], true);
    EXPECT_EQ(delivery["sources"],
              (Json{{"ok", false},
                    {"error", "Рабочая копия проекта не стоит ни на одной ветке, поэтому исходники не отправлены. "
                              "Обратитесь к тому, кто подключал проект к репозиторию"}}));
}

TEST_F(GitTest, AComputerWhereGitHasNoIdentityIsToldPlainly) {
    git({"config", "--unset", "user.name"});
    git({"config", "--unset", "user.email"});
    // Without this git may make up an identity from the user and host names, and the commit would
    // succeed. The environment variables cleared below would also stand in for the missing
    // settings.
    git({"config", "user.useConfigOnly", "true"});
    for (const char* variable : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"})
        ::unsetenv(variable);
    // The failure comes while the commit is being made, so the answer has no "pushed" field.
    EXPECT_EQ(publish()["delivery"], (Json{{"ok", false},
                                            {"error", "Git не знает, от чьего имени записывать версии: в его настройках нет имени и "
                                                      "почты. Обратитесь к тому, кто подключал проект к репозиторию, это настраивается один раз."},
                                            {"what", "site"},
                                            {"remote", "origin"},
                                            {"target", "git"}}));
}

TEST_F(GitTest, TheSiteIsTakenWholeWhateverTheIgnoreListsAndTheEnvironmentSay) {
    // The writer's global ignore list names files the site has.
    write(temp / "home" / ".gitignore_global", "*.js\n*.html\n");
    // Git reads this file from the home folder. A plain "git add" would obey the list and leave
    // out pages such as guide/install/steps.html.
    write(temp / "home" / ".gitconfig", "[core]\n\texcludesFile = " + (temp / "home" / ".gitignore_global").string() + "\n");
    // And the program was started from a shell inside another repository.
    run_ok({"git", "init", "--quiet", (temp / "elsewhere").string()}, temp);
    ::setenv("GIT_DIR", (temp / "elsewhere" / ".git").c_str(), 1);
    ::setenv("GIT_WORK_TREE", (temp / "elsewhere").c_str(), 1);
    // GIT_DIR overrides git's search for a repository, so commands that inherit it would act on
    // the other one. The test's own git() calls are no exception, which is why nothing but
    // publish() runs while the variables are set.
    const Json delivery = publish()["delivery"];
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    // Checked after the variables are cleared, because a failed ASSERT leaves the test at once and
    // would otherwise leave them set.
    ASSERT_EQ(delivery["ok"], true) << delivery;
    EXPECT_EQ(remote_files(), site_files());
}

}  // namespace
}  // namespace zabrel::testing
