#!/usr/bin/env python3
"""The phone remote end to end: the built program plays the MPRIS tones on the
test session's null sink with its remote on loopback, and headless Chromium,
driven by Selenium, uses the page as a guest and then as the host.

    browser_remote.py JUBILO_BIN FIXTURES

A guest gives a name with markup in it and sees it shown as text beside
their songs; searches, taps two songs and sees them marked as theirs with
their place and when each starts; the sink's monitor hears the first come up
when the page said it would, and the page shows it within a second of the
sound, by its tag's title and artist. A wrong PIN leaves the host controls
hidden, the right one shows them; the host removes a song from Up next, and
Skip changes what the page shows within a second. Then the jukebox freezes
(SIGSTOP): the page says it is reconnecting within about 6 s, a tap says it
waits for the connection, and once the jukebox runs again the tap is asked
for and the host controls are back. A new remote (a restarted jukebox)
hides them. Everything talks to 127.0.0.1 only; Chromium resolves no other
name.
"""
import array
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

RATE = 44100
WINDOW = RATE // 10  # 100 ms of samples


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


class Monitor:
    """What the null sink plays, recorded by parec."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "monitor.raw")
        device = os.environ["JUBILO_SINK"] + ".monitor"
        self.out = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["parec", "--latency-msec=20", "--device=" + device, "--format=s16le", "--rate=%d" % RATE,
             "--channels=1", "--raw"], stdout=self.out)

    def now(self):
        """Seconds recorded so far: where the present is in the recording."""
        return os.path.getsize(self.path) / 2 / RATE

    def stop(self):
        self.process.terminate()
        self.process.wait(5)
        self.out.close()

    def pitches(self):
        """The pitch heard in each 100 ms window (0 for silence), by zero crossings."""
        samples = array.array("h")
        with open(self.path, "rb") as f:
            data = f.read()
        samples.frombytes(data[: len(data) // 2 * 2])
        found = []
        for begin in range(0, len(samples) - WINDOW, WINDOW):
            window = samples[begin:begin + WINDOW]
            if max(abs(s) for s in window) < 500:
                found.append(0)
                continue
            crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
            found.append(crossings * 5)  # crossings per 100 ms: two a cycle
        return found

    def onset(self, pitch, after):
        """Where in the recording three windows in a row at pitch begin, from `after` on."""
        found = self.pitches()
        first = int(after * 10)
        for i in range(max(first, 0), len(found) - 2):
            if all(abs(found[j] - pitch) < 40 for j in range(i, i + 3)):
                return i / 10
        return None


def start_jukebox(binary, folder, runtime, port=0, options=()):
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime
    env.pop("QT_QPA_PLATFORM", None)
    process = subprocess.Popen([os.path.join(binary, "jubilo"), "--remote=127.0.0.1:%d" % port, *options, folder],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    url = pin = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not (url and pin):
        line = process.stdout.readline()
        if not line:
            break
        if m := re.match(r"remote: (http://127\.0\.0\.1:\d+/)$", line.strip()):
            url = m.group(1)
        elif m := re.match(r"remote: host PIN (\d{6})$", line.strip()):
            pin = m.group(1)
    check(url and pin, "the jukebox did not print its remote's address and PIN")
    return process, url, pin


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-default-apps", "--disable-extensions", "--disable-domain-reliability",
                 "--no-pings", "--window-size=412,915",
                 # Loopback only: no name resolves, no proxy is asked.
                 "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1", "--no-proxy-server"]:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def now_number(driver):
    return int(driver.find_element(By.ID, "now-text").get_attribute("data-number") or 0)


def stop_jukebox(jukebox):
    jukebox.send_signal(signal.SIGCONT)
    jukebox.terminate()
    try:
        jukebox.wait(5)
    except subprocess.TimeoutExpired:
        jukebox.kill()
        jukebox.wait(5)


def mine(driver):
    """Up next's entries marked as this guest's: (number, what it says, seconds until it starts)."""
    found = []
    for item in driver.find_elements(By.CSS_SELECTOR, "#queue li.mine"):
        meta = item.find_element(By.CSS_SELECTOR, ".meta")
        starts = meta.get_attribute("data-starts-in")
        found.append((int(item.find_element(By.CSS_SELECTOR, ".num").text), meta.text,
                      int(starts) if starts else None))
    return found


def wait(driver, condition, seconds, what):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.02).until(lambda d: condition(d))
    except Exception:
        raise Failed("the page did not show %s within %s s" % (what, seconds))


def run(binary, fixtures):
    work = tempfile.mkdtemp(prefix="jubilo-browser-")
    jukebox = driver = monitor = None
    guests = []
    try:
        music = os.path.join(work, "music")
        # Five 6 s tracks, each at its own pitch for its first 3 s.
        shutil.copytree(os.path.join(fixtures, "mpris-tones"), music)
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        monitor = Monitor(work)
        jukebox, url, pin = start_jukebox(binary, music, runtime)
        driver = browser(os.path.join(work, "profile"))
        driver.get(url)

        # A guest: the page is live and lists the catalogue.
        wait(driver, lambda d: text(d, "connection") == "Live", 10, "that it is live")
        wait(driver, lambda d: text(d, "found") == "5 songs", 5, "the five songs")
        check(driver.find_element(By.ID, "host-controls").is_displayed() is False,
              "the host controls show before any PIN")
        # A keyboard reaches the PIN in a few key presses, not past every song.
        ActionChains(driver).send_keys(Keys.TAB * 3).perform()
        check(driver.switch_to.active_element.text == "Host controls",
              "the third Tab reached %r" % driver.switch_to.active_element.text)
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        wait(driver, lambda d: d.switch_to.active_element.get_attribute("id") == "pin", 1, "the PIN field focused")

        # A name, markup and all: shown as the text it is.
        name = "<i>Zoe</i> & co"
        driver.find_element(By.ID, "name").send_keys(name + "\n")
        wait(driver, lambda d: text(d, "answer") == "Your songs show “added by %s”" % name, 2, "the name taken")

        # Search: the letters of one title leave one song, one not playing now.
        wait(driver, lambda d: now_number(d) != 0, 10, "a track playing")
        playing = now_number(driver)
        # Now playing reads the tag's title and artist, not the file name.
        # (Selenium reads the two spaces after the number as one.)
        expected = "%03d Tone %d — Band %d" % (playing, 330 + 110 * playing, playing)
        wait(driver, lambda d: text(d, "now-text") == expected, 2,
             "%r, the tag's title and artist (it reads %r)" % (expected, text(driver, "now-text")))
        pitch = 880 if "Tone 770" in text(driver, "now-text") else 770
        search = driver.find_element(By.ID, "search")
        search.send_keys("tone %d" % pitch)
        wait(driver, lambda d: text(d, "found") == "1 of 5 songs", 2, "one song found")
        shown = [b for b in driver.find_elements(By.CSS_SELECTOR, "#catalogue button") if b.is_displayed()]
        check(len(shown) == 1 and "Tone %d" % pitch in shown[0].text, "the search shows %r" % [b.text for b in shown])
        number = int(shown[0].get_attribute("data-number"))

        # Tap it: the answer comes at once and the queue shows it.
        tapped = monitor.now()
        shown[0].click()
        wait(driver, lambda d: text(d, "answer") == "Added : %03d" % number, 1, "Added : %03d" % number)
        wait(driver, lambda d: "Tone %d" % pitch in text(d, "queue"), 1, "the song queued")
        # A second song, neither playing nor the first: both are marked as
        # the guest's, each with its place and its start, 6 s apart.
        second = next(n for n in (3, 2, 4, 5) if n not in (number, playing, 1 if number != 1 else 2))
        driver.find_element(By.ID, "number").send_keys("%03d\n" % second)
        wait(driver, lambda d: text(d, "answer") == "Added : %03d" % second, 1, "Added : %03d" % second)
        wait(driver, lambda d: [m[0] for m in mine(d)] == [number, second], 2, "both songs marked as the guest's")
        marked = mine(driver)
        estimated_at = time.monotonic()
        check(marked[0][1].startswith("Your song, place 1, starts in ") and marked[1][1].startswith(
            "Your song, place 2, starts in "), "Up next reads %r" % [m[1] for m in marked])
        check(marked[0][2] is not None and abs(marked[1][2] - marked[0][2] - 6) <= 1,
              "the second song's start is not 6 s after the first's: %r" % marked)
        check(all(m[1].endswith("added by " + name) for m in marked), "Up next reads %r" % [m[1] for m in marked])
        check(not driver.find_elements(By.CSS_SELECTOR, "#queue i"), "the name's markup became markup")
        check(not driver.find_element(By.ID, "now-mine").is_displayed(), "someone else's song is called the guest's")

        # It becomes the next track: heard on the sink, shown on the page.
        wait(driver, lambda d: now_number(d) == number and "Tone %d" % pitch not in text(d, "queue"), 15,
             "the tapped song playing from the queue")
        started_after = time.monotonic() - estimated_at
        shown_at = monitor.now()
        check(abs(started_after - marked[0][2]) <= 1.5,
              "the page said %d s, the song started after %.1f s" % (marked[0][2], started_after))
        wait(driver, lambda d: d.find_element(By.ID, "now-mine").is_displayed(), 1, "that the guest's song plays")
        time.sleep(0.8)
        heard = monitor.onset(pitch, tapped)
        check(heard is not None, "%d Hz was not heard after the tap: %s" % (pitch, monitor.pitches()[-80:]))
        check(abs(shown_at - heard) < 1.0,
              "the page showed the track %.2f s from when it was heard" % (shown_at - heard))
        check("Tone %d" % pitch in text(driver, "now-text"), "now playing reads %r" % text(driver, "now-text"))

        # The host: a wrong PIN, then the right one.
        wrong = "%06d" % ((int(pin) + 1) % 1000000)
        pin_input = driver.find_element(By.ID, "pin")
        pin_input.send_keys(wrong + "\n")
        wait(driver, lambda d: text(d, "pin-answer") == "Wrong PIN", 2, "Wrong PIN")
        check(not driver.find_element(By.ID, "host-controls").is_displayed(), "a wrong PIN shows the host controls")
        pin_input.send_keys(pin + "\n")
        wait(driver, lambda d: d.find_element(By.ID, "host-controls").is_displayed(), 2, "the host controls")
        check(text(driver, "pin-answer") == "Host controls unlocked", "the PIN answer reads %r" % text(driver, "pin-answer"))

        # The host takes the second song out of Up next.
        driver.find_element(By.CSS_SELECTOR, "button[aria-label='Remove %03d from Up next']" % second).click()
        wait(driver, lambda d: not mine(d) and not d.find_elements(By.CSS_SELECTOR, "#queue li"), 2,
             "%03d removed (Up next reads %r, the host's answer %r)" % (second, text(driver, "queue"), text(driver, "pin-answer")))

        # A number typed, then Skip: the page shows that song within a second.
        other = 1 if number != 1 else 2
        driver.find_element(By.ID, "number").send_keys("%03d\n" % other)
        wait(driver, lambda d: text(d, "answer") == "Added : %03d" % other, 1, "Added : %03d" % other)
        check(now_number(driver) == number, "the tapped song ended before Skip was tried")
        driver.find_element(By.CSS_SELECTOR, "button[data-action=skip]").click()
        clicked = time.monotonic()
        wait(driver, lambda d: now_number(d) == other, 1, "%03d after Skip" % other)
        check(time.monotonic() - clicked < 1.0, "Skip took over a second to show")
        skip_shown = time.monotonic() - clicked

        # The jukebox freezes: within about 6 s the page says it is reconnecting.
        jukebox.send_signal(signal.SIGSTOP)
        frozen = time.monotonic()
        wait(driver, lambda d: text(d, "connection") == "Reconnecting…", 9, "that it is reconnecting")
        noticed = time.monotonic() - frozen
        check(noticed <= 7.5, "the page took %.1f s to notice" % noticed)
        # A tap now waits for the connection, and says so.
        driver.find_element(By.ID, "number").send_keys("%03d\n" % second)
        check(text(driver, "answer") == "Not connected: %03d will be asked for once the connection is back" % second,
              "a tap while disconnected reads %r" % text(driver, "answer"))
        jukebox.send_signal(signal.SIGCONT)
        wait(driver, lambda d: text(d, "connection") == "Live", 15, "that it is live again")
        wait(driver, lambda d: text(d, "answer") == "Added : %03d" % second, 2, "the held tap asked for")
        wait(driver, lambda d: [m[0] for m in mine(d)] == [second], 2, "the held song marked as the guest's")
        check(driver.find_element(By.ID, "host-controls").is_displayed(), "the host controls went with the connection")

        # A new remote on the same address: its PIN is another, the controls go.
        port = int(url.rstrip("/").rsplit(":", 1)[1])
        stop_jukebox(jukebox)
        jukebox = None
        jukebox, _, new_pin = start_jukebox(binary, music, runtime, port, ["--vote-skip"])
        wait(driver, lambda d: not d.find_element(By.ID, "host-controls").is_displayed(), 20,
             "the host controls hidden after a restart")
        check(text(driver, "pin-answer") == "The remote was restarted: give its new PIN",
              "after a restart the PIN answer reads %r" % text(driver, "pin-answer"))

        # Vote to Skip is on this time: three guests (two more browsers of
        # their own) vote, and the song ends, every page saying why.
        wait(driver, lambda d: text(d, "connection") == "Live", 15, "that it is live on the new remote")
        wait(driver, lambda d: d.find_element(By.ID, "vote-button").is_displayed(), 10, "the Vote to skip button")
        for profile in ("guest2", "guest3"):
            guest = browser(os.path.join(work, profile))
            guests.append(guest)
            guest.get(url)
            wait(guest, lambda d: d.find_element(By.ID, "vote-button").is_displayed(), 10, "a guest's vote button")
        # The tracks are 6 s long: vote early in one.
        wait(driver, lambda d: text(d, "elapsed") == "00:00", 8, "a track just started")
        driver.find_element(By.ID, "vote-button").click()
        wait(driver, lambda d: text(d, "vote-answer") == "Vote counted: 1 of 3", 2, "the first vote counted")
        guests[0].find_element(By.ID, "vote-button").click()
        wait(guests[0], lambda d: text(d, "vote-answer") == "Vote counted: 2 of 3", 2, "the second vote counted")
        guests[1].find_element(By.ID, "vote-button").click()
        for page in [driver] + guests:
            wait(page, lambda d: text(d, "vote-answer") == "Skipped by 3 votes", 2, "every page saying why")
        # A new start (JukeBox play may pick the same song): each may vote again.
        wait(driver, lambda d: d.find_element(By.ID, "vote-button").is_enabled(), 2, "the vote open on the next song")
        check(text(driver, "votes") == "", "the votes of the skipped song still show: %r" % text(driver, "votes"))
        print("browser remote: tapped %03d, shown %+.2f s from its sound, started %.1f s after the page said %d s; "
              "Skip shown in %.2f s; a frozen jukebox noticed in %.1f s"
              % (number, shown_at - heard, started_after, marked[0][2], skip_shown, noticed))
        return 0
    finally:
        for guest in guests:
            guest.quit()
        if driver:
            driver.quit()
        if jukebox:
            stop_jukebox(jukebox)
        if monitor:
            monitor.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(run(sys.argv[1], sys.argv[2]))
    except Failed as failure:
        print("FAIL: %s" % failure)
        sys.exit(1)
