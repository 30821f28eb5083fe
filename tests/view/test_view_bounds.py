"""The live view against hostile clients, with a real quadsim and real
sockets (tools/view_probes.py measures the same probes and prints their
memory and times): a slow-loris held quadsim 61 s past its run and made it
deaf to SIGTERM; 1000 idle clients locked viewers out; a 1 GiB body was
read whole; two million header lines were taken. Run by CTest; QUADSIM."""

import signal
import threading
import time
import unittest

from view_env import QUADSIM
from flight import private_network  # noqa: E402
from view_probes import SlowClients, ViewRun, big_body, get_page, idle_clients, many_headers  # noqa: E402

RUN_S = 3
# quadsim exits within this of its run's end, or of a signal: its view
# lingers at most 1 s for viewers of the finished run.
EXIT_WITHIN_S = 5
# Tries an ordinary viewer gets to have the page.
PAGE_TRIES = 5


class ViewBoundsTest(unittest.TestCase):
    def run_view(self, duration_s=RUN_S):
        run = ViewRun(QUADSIM, duration_s)
        self.addCleanup(run.kill)
        return run

    def test_slow_clients_neither_hold_quadsim_after_its_run_nor_keep_viewers_out(self):
        run = self.run_view()
        slow = SlowClients(run.view, 1000)
        self.addCleanup(slow.close)
        idle = idle_clients(run.view, 1000)
        self.addCleanup(lambda: [s.close() for s in idle])
        run.start_run()
        time.sleep(0.5)
        pages = [get_page(run.view) for _ in range(PAGE_TRIES)]
        self.assertTrue(any(p is not None for p in pages), "no viewer got the page")
        self.assertEqual(run.wait(RUN_S + EXIT_WITHIN_S), 0, "quadsim still ran after its run")

    def test_a_signal_ends_quadsim_at_once_beside_a_slow_client(self):
        run = self.run_view(duration_s=600)
        slow = SlowClients(run.view, 1)
        self.addCleanup(slow.close)
        run.start_run()
        time.sleep(1.0)
        run.proc.send_signal(signal.SIGTERM)
        self.assertIsNotNone(run.wait(EXIT_WITHIN_S), "quadsim ignored SIGTERM")

    def test_a_body_or_endless_headers_are_answered_without_being_read(self):
        run = self.run_view(duration_s=30)
        run.start_run()
        for name, send, status, most_mb in (("1 GiB body", big_body, b"HTTP/1.1 405 ", 16),
                                            ("2 million header lines", many_headers, b"HTTP/1.1 400 ", 16)):
            with self.subTest(name):
                result = {}
                sender = threading.Thread(target=lambda: result.update(zip(("answer", "sent"), send(run.view))))
                sender.start()
                sender.join(30)
                self.assertFalse(sender.is_alive(), "the view kept reading")
                self.assertTrue(result["answer"].startswith(status), result["answer"][:200])
                self.assertLess(result["sent"], most_mb << 20, "the view took it in")
        self.assertIsNotNone(get_page(run.view), "the page is still served")


if __name__ == "__main__":
    private_network()
    unittest.main()
