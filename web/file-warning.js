// Browsers run no modules from a file: the page says so in this plain script, which they do run
// (a script of its own file, as the server's policy allows no script written into the page).
if (location.protocol === "file:") {
  document.getElementById("status").textContent =
    "This page must be served, not opened as a file: run ./run.sh --web and open the address it prints.";
  document.getElementById("status").className = "error";
  document.querySelectorAll("button").forEach((b) => (b.disabled = true));
}
