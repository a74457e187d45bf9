#!/usr/bin/env python3
"""The phone remote end to end: the built program plays the MPRIS tones on the
test session's null sink with its remote on loopback, and headless Chromium,
driven by Selenium, uses the page as a guest and then as the host.

    browser_remote.py JUBILO_BIN FIXTURES

A guest searches, taps a song and sees it queued; the sink's monitor hears
that song's pitch come up as the next track, and the page shows it within a
second of the sound. A wrong PIN leaves the host controls hidden, the right
one shows them, and Skip changes what the page shows within a second.
Everything talks to 127.0.0.1 only; Chromium resolves no other name.
"""
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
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


def start_jukebox(binary, folder, runtime):
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime
    env.pop("QT_QPA_PLATFORM", None)
    process = subprocess.Popen([os.path.join(binary, "jubilo"), "--remote=127.0.0.1:0", folder],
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


def wait(driver, condition, seconds, what):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.02).until(lambda d: condition(d))
    except Exception:
        raise Failed("the page did not show %s within %s s" % (what, seconds))


def run(binary, fixtures):
    work = tempfile.mkdtemp(prefix="jubilo-browser-")
    jukebox = driver = monitor = None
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

        # Search: the letters of one title leave one song, one not playing now.
        wait(driver, lambda d: now_number(d) != 0, 10, "a track playing")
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

        # It becomes the next track: heard on the sink, shown on the page.
        wait(driver, lambda d: now_number(d) == number and "Tone %d" % pitch not in text(d, "queue"), 15,
             "the tapped song playing from the queue")
        shown_at = monitor.now()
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

        # A number typed, then Skip: the page shows that song within a second.
        other = 1 if number != 1 else 2
        driver.find_element(By.ID, "number").send_keys("%03d\n" % other)
        wait(driver, lambda d: text(d, "answer") == "Added : %03d" % other, 1, "Added : %03d" % other)
        check(now_number(driver) == number, "the tapped song ended before Skip was tried")
        driver.find_element(By.CSS_SELECTOR, "button[data-action=skip]").click()
        clicked = time.monotonic()
        wait(driver, lambda d: now_number(d) == other, 1, "%03d after Skip" % other)
        check(time.monotonic() - clicked < 1.0, "Skip took over a second to show")
        print("browser remote: tapped %03d, shown %+.2f s from its sound; Skip shown in %.2f s"
              % (number, shown_at - heard, time.monotonic() - clicked))
        return 0
    finally:
        if driver:
            driver.quit()
        if jukebox:
            jukebox.terminate()
            try:
                jukebox.wait(5)
            except subprocess.TimeoutExpired:
                jukebox.kill()
        if monitor:
            monitor.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(run(sys.argv[1], sys.argv[2]))
    except Failed as failure:
        print("FAIL: %s" % failure)
        sys.exit(1)
