# The request heads that Firefox and Chromium sent, recorded by record_browser_heads.py.
target_compile_definitions(${concern}_tests PRIVATE
  VANDREL_BROWSER_HEADS="${dir}/browser_heads")
