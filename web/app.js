// The page script.
fetch("/api/coupler").then(r => r.json()).then(d => {
  document.getElementById("status").textContent = "Coupler from " + d.source;
});
